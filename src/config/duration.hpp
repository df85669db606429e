#pragma once
// Lengths of time in the configuration file: "90s", "10m", "1h30m", "1.5s", "250ms".
#include <chrono>
#include <optional>
#include <string_view>

namespace jobhook {

// A sequence of one or more decimal numbers (digits with an optional fraction, or a fraction
// alone: "1.5", "2.", ".5"), each followed by its unit: ms, s, m or h. No sign, no spaces. The sum
// is cut to whole nanoseconds; none when it is not greater than zero or does not fit 64 bits.
std::optional<std::chrono::nanoseconds> parse_duration(std::string_view text);

}  // namespace jobhook
