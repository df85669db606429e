/*
 * Writes lengths of time as short texts in three grades of detail. format_duration keeps the full
 * nanosecond precision and chooses its unit by magnitude, format_latency shortens a long input
 * first and then hands over to it, and run_duration_text works separately on milliseconds. Digits
 * that are not shown are cut, not rounded.
 */
#include "text/duration.hpp"

#include <algorithm>
#include <cstdint>

namespace jobhook {

namespace {

// Appends value / 10^digits with its fraction, dropping trailing zeros and a bare point.
void append_decimal(std::string& out, std::uint64_t value, int digits) {
    std::uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    out += std::to_string(value / scale);
    std::uint64_t fraction = value % scale;
    if (fraction == 0) return;
    std::string text = std::to_string(fraction);
    // to_string drops the leading zeros of the fraction, so they are put back before the trailing
    // ones go: 1050 with 3 digits leaves 50, padded to 050, trimmed to 05, giving 1.05.
    text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    text.erase(text.find_last_not_of('0') + 1);
    out += '.';
    out += text;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
    std::int64_t count = duration.count();
    if (count == 0) return "0s";
    std::string out = count < 0 ? "-" : "";
    // The magnitude of the smallest int64 does not fit an int64, so negate in unsigned arithmetic.
    std::uint64_t u = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

    constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
    if (u < kMicro) return out + std::to_string(u) + "ns";
    if (u < kMilli) {
        append_decimal(out, u, 3);
        return out + "µs";
    }
    if (u < kSecond) {
        append_decimal(out, u, 6);
        return out + "ms";
    }

    std::uint64_t seconds = u / kSecond;
    std::uint64_t minutes = seconds / 60;
    std::uint64_t hours = minutes / 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    // Tests the total minutes, not the remainder, so a full hour keeps its zero minutes: 3600 s
    // gives 1h0m0s.
    if (minutes > 0) out += std::to_string(minutes % 60) + "m";
    append_decimal(out, (seconds % 60) * kSecond + u % kSecond, 9);
    return out + "s";
}

std::string format_latency(std::chrono::nanoseconds latency) {
    if (latency > std::chrono::minutes(1)) latency = std::chrono::floor<std::chrono::seconds>(latency);
    return format_duration(latency);
}

std::string run_duration_text(std::chrono::milliseconds length) {
    const std::int64_t ms = std::max<std::int64_t>(length.count(), 0);
    auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (ms < 1000) return std::to_string(ms) + "ms";
    // Integer division cuts to the tenth: 4290 ms gives 4.2s, and 59999 ms still gives 59.9s.
    if (ms < 60'000) return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + "s";
    const std::int64_t s = ms / 1000;
    if (s < 3600) return std::to_string(s / 60) + "m" + two(s % 60) + "s";
    return std::to_string(s / 3600) + "h" + two(s % 3600 / 60) + "m";
}

}  // namespace jobhook
