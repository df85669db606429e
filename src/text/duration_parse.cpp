#include "text/duration.hpp"

#include <cstdint>
#include <limits>

namespace jobhook {
namespace {

using Wide = unsigned __int128;

constexpr std::uint64_t kMillisecond = 1'000'000;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr Wide kMaxNanoseconds = std::numeric_limits<std::int64_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds per unit for the unit at the front of rest, which it then drops; 0 for no unit.
std::uint64_t take_unit(std::string_view& rest) {
    auto take = [&](std::string_view unit, std::uint64_t length) {
        rest.remove_prefix(unit.size());
        return length;
    };
    if (rest.starts_with("ms")) return take("ms", kMillisecond);
    if (rest.starts_with('s')) return take("s", kSecond);
    if (rest.starts_with('m')) return take("m", 60 * kSecond);
    if (rest.starts_with('h')) return take("h", 3600 * kSecond);
    return 0;
}

}  // namespace

std::optional<std::chrono::nanoseconds> parse_duration(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Wide total = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        // Whole part and fraction as integers. Fraction digits past the 18th are worth less than a
        // nanosecond even in hours, and are read but not counted.
        Wide whole = 0;
        std::size_t whole_digits = 0;
        for (; !rest.empty() && is_digit(rest.front()); rest.remove_prefix(1), ++whole_digits) {
            whole = whole * 10 + static_cast<unsigned>(rest.front() - '0');
            if (whole > kMaxNanoseconds) return std::nullopt;
        }
        Wide fraction = 0;
        Wide fraction_scale = 1;
        std::size_t fraction_digits = 0;
        if (!rest.empty() && rest.front() == '.') {
            rest.remove_prefix(1);
            for (; !rest.empty() && is_digit(rest.front()); rest.remove_prefix(1), ++fraction_digits) {
                if (fraction_digits < 18) {
                    fraction = fraction * 10 + static_cast<unsigned>(rest.front() - '0');
                    fraction_scale *= 10;
                }
            }
        }
        if (whole_digits == 0 && fraction_digits == 0) return std::nullopt;
        const std::uint64_t unit = take_unit(rest);
        if (unit == 0) return std::nullopt;
        total += whole * unit + fraction * unit / fraction_scale;
        if (total > kMaxNanoseconds) return std::nullopt;
    }
    if (total == 0) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

}  // namespace jobhook
