#pragma once
// Durations as the access line shows them: 850ns, 12.5µs, 1.234567ms, 1.5s, 2m30s, 1h0m5s, 0s.
#include <chrono>
#include <string>

namespace jobhook {

// Below 1µs in ns, below 1ms in µs (up to 3 decimals), below 1s in ms (up to 6 decimals), from
// 1s on as [h][m]s with up to 9 decimals of seconds; trailing zeros and a bare point are dropped.
std::string format_duration(std::chrono::nanoseconds duration);

// The access line's latency: above one minute it is first cut to whole seconds.
std::string format_latency(std::chrono::nanoseconds latency);

}  // namespace jobhook
