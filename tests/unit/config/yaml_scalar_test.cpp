/*
 * Two tables of unquoted YAML texts drive two functions: resolve_plain_tag, which names the type a
 * text stands for, and scalar_to_int64, which turns a text into a 64-bit integer or nothing. The
 * rows are independent of each other, and a failing row prints its text. Some texts, such as
 * "1_000" and "0x", appear in both tables: they are strings in the first and yield no number in
 * the second.
 */
#include "config/yaml_scalar.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace jobhook {
namespace {

struct TagCase {
    std::string text;
    std::string tag;
};

TEST(ConfigScalarTag, PlainTextResolvesByCoreSchemaAndTimestamps) {
    // Near misses sit beside the accepted forms. "0x1F" is an integer, but "0X1F" and "-0x1" are
    // strings, so the prefix must be lower case and takes no sign. A one-digit month or day passes
    // only with a time behind it: "2001-1-4T1:59:43Z" is a timestamp, "2001-1-14" is not. A time
    // without seconds makes the whole text a string.
    const std::vector<TagCase> cases = {
        {"", "!!null"},
        {"~", "!!null"},
        {"null", "!!null"},
        {"Null", "!!null"},
        {"NULL", "!!null"},
        {"nULL", "!!str"},
        {"true", "!!bool"},
        {"True", "!!bool"},
        {"FALSE", "!!bool"},
        {"yes", "!!str"},
        {"on", "!!str"},
        {"12", "!!int"},
        {"-12", "!!int"},
        {"+12", "!!int"},
        {"0x1F", "!!int"},
        {"0o17", "!!int"},
        {"007", "!!int"},
        {"0X1F", "!!str"},
        {"0b101", "!!str"},
        {"1_000", "!!str"},
        {"0x", "!!str"},
        {"-0x1", "!!str"},
        {"0o8", "!!str"},
        {"1.5", "!!float"},
        {".5", "!!float"},
        {"5.", "!!float"},
        {"1e3", "!!float"},
        {"-1.5E-3", "!!float"},
        {".inf", "!!float"},
        {"-.Inf", "!!float"},
        {"+.INF", "!!float"},
        {".NaN", "!!float"},
        {"1e", "!!str"},
        {".", "!!str"},
        {"e3", "!!str"},
        {"inf", "!!str"},
        {"-.nan", "!!str"},
        {"1.2.3", "!!str"},
        {"8080:80", "!!str"},
        {"<<", "!!str"},
        {"2001-12-14", "!!timestamp"},
        {"2001-12-14t21:59:43.10-05:00", "!!timestamp"},
        {"2001-12-14 21:59:43.10 -5", "!!timestamp"},
        {"2001-12-15T02:59:43.1Z", "!!timestamp"},
        {"2001-12-14 21:59:43", "!!timestamp"},
        {"2001-1-4T1:59:43Z", "!!timestamp"},
        {"2001-1-14", "!!str"},
        {"2001-12-14T21:59", "!!str"},
        {"2001-12-14T21:59:43+", "!!str"},
        {"20011-12-14", "!!str"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_plain_tag(c.text), c.tag) << "text: " << c.text;
}

struct IntCase {
    std::string text;
    // Empty when the text is no number or its value does not fit.
    std::optional<std::int64_t> value;
};

TEST(ConfigScalarInt, NumbersFitInt64AndFloatsAreCutTowardZero) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // The float rows probe the edge of the range. 9223372036854774784 is 2^63 - 1024, the largest
    // double below 2^63, and passes; 9.223372036854775808e18 is 2^63 itself, one more than kMax,
    // and must fail, while its negative is exactly kMin. A check against kMax converted to double
    // would let 2^63 through, because kMax rounds up to it. Too small a value, as in 1e-400, is 0
    // and not a failure.
    const std::vector<IntCase> cases = {
        {"12", 12},
        {"+12", 12},
        {"-0", 0},
        {"007", 7},
        {"0x1f", 31},
        {"0o777", 511},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"0x7fffffffffffffff", kMax},
        {"0x8000000000000000", std::nullopt},
        {"12.9", 12},
        {"-100.5", -100},
        {"+.5", 0},
        {"-0.9", 0},
        {"1e3", 1000},
        {"-1.5E2", -150},
        {"9223372036854774784.0", 9223372036854774784},
        {"9.223372036854775808e18", std::nullopt},
        {"-9.223372036854775808e18", kMin},
        {"1e19", std::nullopt},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"1e-400", 0},
        {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000001",
         0},
        {".inf", std::nullopt},
        {"-.inf", std::nullopt},
        {".nan", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1_000", std::nullopt},
        {"0x", std::nullopt},
        {"12abc", std::nullopt},
    };
    // An empty optional equals only another empty one, so a refused text cannot pass for a 0.
    for (const auto& c : cases) EXPECT_EQ(scalar_to_int64(c.text), c.value) << "text: " << c.text;
}

}  // namespace
}  // namespace jobhook
