#pragma once
// Lengths of time as the service reads and writes them: in the configuration file ("90s", "10m",
// "1h30m", "1.5s", "250ms"), in the access line and records (850ns, 12.5µs, 1.5s, 2m30s), and
// in the run listing and pages (4.2s, 2m05s).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

// A sequence of one or more decimal numbers (digits with an optional fraction, or a fraction
// alone: "1.5", "2.", ".5"), each followed by its unit: ms, s, m or h. No sign, no spaces. The sum
// is cut to whole nanoseconds; none when it is not greater than zero or does not fit 64 bits.
std::optional<std::chrono::nanoseconds> parse_duration(std::string_view text);

// Below 1µs in ns, below 1ms in µs (up to 3 decimals), below 1s in ms (up to 6 decimals), from
// 1s on as [h][m]s with up to 9 decimals of seconds; trailing zeros and a bare point are dropped.
std::string format_duration(std::chrono::nanoseconds duration);

// The access line's latency: above one minute it is first cut to whole seconds.
std::string format_latency(std::chrono::nanoseconds latency);

// A run's length as the run listing and the run pages show it, to a tenth of a second at most:
// "850ms", "4.2s", "2m05s", "1h02m".
std::string run_duration_text(std::chrono::milliseconds length);

}  // namespace jobhook
