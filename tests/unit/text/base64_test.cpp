/*
 * Checks the base64 decoder against a table of texts with the bytes expected, or nothing where the
 * text must be refused.
 */
#include "text/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace jobhook {
namespace {

// No value means the text is refused, which differs from an empty string: empty text decodes to
// zero bytes.
struct Base64Case {
    std::string text;
    std::optional<std::string> bytes;
};

TEST(DecodeBase64, StandardAlphabetWithPaddingWrappedOrNot) {
    // Whitespace is skipped anywhere, even before padding, but a form feed is refused. The result
    // holding zero bytes is built with an explicit length, as a plain literal would end at the
    // first one.
    const std::vector<Base64Case> cases = {
        {"", ""},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"MTI3LjAuMC4xOjgwODA=", "127.0.0.1:8080"},
        {"AP8A", std::string("\0\xff\0", 3)},
        {"+/+/", "\xfb\xff\xbf"},
        {" YW\r\nJj\tZA ==\n", "abcd"},
        {"YQ==\n", "a"},
        {"YR==", "a"},  // bits past the last byte are dropped
        // Not base64.
        {"YQ", std::nullopt},
        {"YQ=", std::nullopt},
        {"Y===", std::nullopt},
        {"====", std::nullopt},
        {"YQ==YQ==", std::nullopt},
        {"Y=Q=", std::nullopt},
        {"YW-j", std::nullopt},
        {"YW_j", std::nullopt},
        {"YWJj-", std::nullopt},
        {"YWJj\f", std::nullopt},
        {"\xc3\xa9\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << "text: " << c.text;
}

}  // namespace
}  // namespace jobhook
