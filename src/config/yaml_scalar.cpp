/*
 * Decides which tag an untagged YAML scalar gets and turns the text of a number into a 64-bit
 * integer. Small matchers built on Cursor test whether the whole text has a given shape, and only
 * text that has passed one goes to std::from_chars for its value. The public functions take
 * underscores out of numbers through number_text; tagging and conversion then try the shapes in a
 * fixed order, because a decimal integer also fits the float pattern. No state outlives a call.
 */
#include "config/yaml_scalar.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace jobhook {
namespace {

// Reads a text left to right, one small pattern at a time.
struct Cursor {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at == text.size(); }
    // A failed match leaves `at` where it was, so the caller can try another pattern or treat the
    // piece as optional; eat_any does the same.
    bool eat(char c) {
        if (at == text.size() || text[at] != c) return false;
        ++at;
        return true;
    }
    bool eat_any(std::string_view set) {
        if (at == text.size() || set.find(text[at]) == std::string_view::npos) return false;
        ++at;
        return true;
    }
    // Consumes up to `most` decimal digits and says how many there were.
    std::size_t digits(std::size_t most = std::string_view::npos) {
        std::size_t count = 0;
        while (count < most && at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
            ++count;
        }
        return count;
    }
    bool rest_in(std::string_view set) const {
        // An empty rest does not match, so "0x" alone is no integer.
        return !done() && text.find_first_not_of(set, at) == std::string_view::npos;
    }
};

constexpr std::string_view kBinaryDigits = "01";
constexpr std::string_view kOctalDigits = "01234567";
constexpr std::string_view kHexDigits = "0123456789abcdefABCDEF";

// Leading zeros are plain decimal digits here: "010" is ten, not eight.
bool is_decimal_int(std::string_view text) {
    Cursor c{text};
    c.eat_any("+-");
    return c.digits() > 0 && c.done();
}

// 0b101, 0o17 and 0x1F, without a sign.
bool is_prefixed_int(std::string_view text, std::string_view prefix, std::string_view digits) {
    if (!text.starts_with(prefix)) return false;
    Cursor c{text, prefix.size()};
    return c.rest_in(digits);
}

bool is_int(std::string_view text) {
    return is_decimal_int(text) || is_prefixed_int(text, "0b", kBinaryDigits) ||
           is_prefixed_int(text, "0o", kOctalDigits) || is_prefixed_int(text, "0x", kHexDigits);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_decimal_float(std::string_view text) {
    // An integer such as "7" matches too, so callers that tell the two apart must test for
    // integers first. A point needs a digit on at least one side: "5." and ".5" match, "." does
    // not.
    Cursor c{text};
    c.eat_any("+-");
    if (c.eat('.')) {
        if (c.digits() == 0) return false;
    } else {
        if (c.digits() == 0) return false;
        if (c.eat('.')) c.digits();
    }
    if (c.eat_any("eE")) {
        c.eat_any("+-");
        if (c.digits() == 0) return false;
    }
    return c.done();
}

bool is_special_float(std::string_view text) {
    static constexpr std::array<std::string_view, 12> kSpecial = {
        ".inf",  ".Inf",  ".INF",  "+.inf", "+.Inf", "+.INF",
        "-.inf", "-.Inf", "-.INF", ".nan",  ".NaN",  ".NAN"};
    for (std::string_view special : kSpecial)
        if (text == special) return true;
    return false;
}

// 2001-12-14, or a date with 1- or 2-digit month and day followed by a time:
// ([Tt]|[ \t]+) h?h:mm:ss (.fraction)? ([ \t]* (Z | [-+]h?h(:mm)?))?
bool is_timestamp(std::string_view text) {
    Cursor c{text};
    if (c.digits(4) != 4 || !c.eat('-')) return false;
    std::size_t month = c.digits(2);
    if (month == 0 || !c.eat('-')) return false;
    std::size_t day = c.digits(2);
    if (day == 0) return false;
    // A bare date needs two digits each: "2001-1-2" is no timestamp, but "2001-1-2 3:04:05" is.
    if (c.done()) return month == 2 && day == 2;

    if (!c.eat_any("Tt")) {
        if (!c.eat_any(" \t")) return false;
        while (c.eat_any(" \t")) {
        }
    }
    if (c.digits(2) == 0 || !c.eat(':') || c.digits(2) != 2 || !c.eat(':') || c.digits(2) != 2)
        return false;
    if (c.eat('.')) c.digits();
    if (c.done()) return true;

    while (c.eat_any(" \t")) {
    }
    if (c.eat('Z')) return c.done();
    // Blanks must lead to a zone, so a time with trailing blanks fails here.
    if (!c.eat_any("+-") || c.digits(2) == 0) return false;
    if (c.eat(':') && c.digits(2) != 2) return false;
    return c.done();
}

// Underscores may group the digits of a number ("1_000", "0x_1F"): a text that does not begin with
// one stands for the number it spells once every underscore is taken out. The text to read as a
// number is text itself, or `stripped` filled with it less its underscores.
std::string_view number_text(std::string_view text, std::string& stripped) {
    // The result views either the caller's text or `stripped`, so both must outlive it.
    if (text.starts_with('_') || text.find('_') == std::string_view::npos) return text;
    stripped.assign(text);
    std::erase(stripped, '_');
    return stripped;
}

template <class Number>
std::optional<Number> parse(std::string_view text, int base = 10) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The number must use up the whole text, as from_chars stops at the first foreign character
    // without an error. It also takes no leading "+", which callers remove beforehand.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> prefixed_to_int64(std::string_view digits, int base) {
    auto value = parse<std::uint64_t>(digits, base);
    // Compared while unsigned, so that 0x8000000000000000 is refused and does not turn into a
    // negative number; 0x7fffffffffffffff is the largest accepted.
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// For a decimal float whose magnitude a double cannot hold: whether it is below 1 (so that it is
// cut to 0) rather than huge.
bool magnitude_below_one(std::string_view text) {
    std::size_t mark = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, mark);
    long long exponent = 0;
    if (mark != std::string_view::npos) {
        std::string_view digits = text.substr(mark + 1);
        bool negative = digits.starts_with('-');
        if (digits.starts_with('+') || negative) digits.remove_prefix(1);
        auto value = parse<long long>(digits);
        if (!value) return negative;  // an exponent beyond long long decides alone
        exponent = negative ? -*value : *value;
    }
    if (mantissa.starts_with('+') || mantissa.starts_with('-')) mantissa.remove_prefix(1);
    std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return true;
    // The power of ten of the leading significant digit, plus one.
    long long order = first < point ? static_cast<long long>(point - first)
                                    : -static_cast<long long>(first - point - 1);
    // For "0.001e-400", point is 1 and first is 4, so order is -2 and the sum -402 means below
    // one. For "123e400", order is 3 and the sum 403 means huge.
    return order + exponent <= 0;
}

std::optional<std::int64_t> float_to_int64(std::string_view text) {
    std::string_view unsigned_text = text.starts_with('+') ? text.substr(1) : text;
    double value = 0;
    auto [end, error] =
        std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
    // from_chars reports 1e400 and 1e-400 with the same error and leaves value untouched, so the
    // text has to tell them apart.
    if (error == std::errc::result_out_of_range)
        return magnitude_below_one(text) ? std::optional<std::int64_t>(0) : std::nullopt;
    if (error != std::errc() || end != unsigned_text.data() + unsigned_text.size())
        return std::nullopt;
    // -2^63 and 2^63 are exact doubles; NaN fails both comparisons.
    constexpr double kLimit = 9223372036854775808.0;
    // The upper bound is exclusive because 2^63 itself does not fit: "9223372036854775807.0"
    // rounds to it as a double and gives none.
    if (!(value >= -kLimit && value < kLimit)) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

std::string_view resolve_plain_tag(std::string_view text) {
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
        return "!!null";
    if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
        text == "FALSE")
        return "!!bool";
    std::string stripped;
    const std::string_view number = number_text(text, stripped);
    if (is_int(number)) return "!!int";
    if (is_decimal_float(number) || is_special_float(number)) return "!!float";
    // Tested on the text as written: underscores are dropped for numbers only, so "2001-12-1_4" is
    // a string.
    if (is_timestamp(text)) return "!!timestamp";
    return "!!str";
}

bool is_whole_number(std::string_view written) {
    std::string stripped;
    const std::string_view text = number_text(written, stripped);
    if (!is_decimal_float(text)) return true;
    const std::string_view unsigned_text = text.starts_with('+') ? text.substr(1) : text;
    double value = 0;
    auto [end, error] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
    // The value decides and not the spelling: "1.5e1" is 15 and so whole.
    return error == std::errc() && value == std::trunc(value);
}

std::optional<std::int64_t> scalar_to_int64(std::string_view written) {
    std::string stripped;
    const std::string_view text = number_text(written, stripped);
    // Integers are read exactly, without going through a double, which would turn 9007199254740993
    // into 9007199254740992. One beyond the range gives none at once and is not tried as a float.
    if (is_decimal_int(text))
        return parse<std::int64_t>(text.starts_with('+') ? text.substr(1) : text);
    if (is_prefixed_int(text, "0b", kBinaryDigits)) return prefixed_to_int64(text.substr(2), 2);
    if (is_prefixed_int(text, "0o", kOctalDigits)) return prefixed_to_int64(text.substr(2), 8);
    if (is_prefixed_int(text, "0x", kHexDigits)) return prefixed_to_int64(text.substr(2), 16);
    // Infinities and NaN fit none of the patterns and end in the return below.
    if (is_decimal_float(text)) return float_to_int64(text);
    return std::nullopt;
}

}  // namespace jobhook
