#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(ValidUtf8, ReplacesEachByteThatIsNoCharacter) {
    const struct {
        std::string_view input;
        std::string_view valid;
    } cases[] = {
        {"plain", "plain"},
        {"d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0"},
        {"\xC3\x28", "\xEF\xBF\xBD("},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate, byte by byte
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.input), c.valid) << c.input;
}

TEST(FirstCharacters, NeverSplitsACharacter) {
    EXPECT_EQ(first_characters("0123456789abcdef", 10), "0123456789");
    EXPECT_EQ(first_characters("short", 10), "short");
    // Nine ASCII digits and a three-byte character: ten characters, twelve bytes.
    EXPECT_EQ(first_characters("012345678\xE2\x80\xAE" "abc", 10), "012345678\xE2\x80\xAE");
    EXPECT_EQ(first_characters("\xE2\x80\xAE\xE2\x80\xAE", 5, 4), "\xE2\x80\xAE");
    EXPECT_EQ(first_characters("\xFF\xFF\xFF", 2), "\xFF\xFF");  // a stray byte is one character
}

TEST(CutWithMark, KeepsShortTextsAndCutsLongOnesOnABoundary) {
    EXPECT_EQ(cut_with_mark("refs/heads/main", 1024), "refs/heads/main");
    EXPECT_EQ(cut_with_mark(std::string(1024, 'a'), 1024), std::string(1024, 'a'));
    EXPECT_EQ(cut_with_mark(std::string(1025, 'a'), 1024), std::string(1021, 'a') + "\xE2\x80\xA6");
    // "é" is two bytes: a cut that would split one leaves it out whole.
    std::string accents;
    for (int i = 0; i < 10; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(cut_with_mark(accents, 10), "\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6");
}

}  // namespace
}  // namespace jobhook
