/*
 * Checks three ways of writing a duration: exact, shortened for latencies, and compact for the run
 * time of a job.
 */
#include "text/duration.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, UsesTheLargestFittingUnitWithoutTrailingZeros) {
    // From one minute up the smaller units stay even when zero, as in 1h0m0s, and hours do not
    // roll over into days: 100 hours remain 100h.
    const struct {
        std::chrono::nanoseconds duration;
        const char* text;
    } cases[] = {
        {0ns, "0s"},
        {1ns, "1ns"},
        {850ns, "850ns"},
        {999ns, "999ns"},
        {1us, "1µs"},
        {12500ns, "12.5µs"},
        {999999ns, "999.999µs"},
        {1ms, "1ms"},
        {1234567ns, "1.234567ms"},
        {999999999ns, "999.999999ms"},
        {1s, "1s"},
        {1500ms, "1.5s"},
        {59999999999ns, "59.999999999s"},
        {60s, "1m0s"},
        {150s, "2m30s"},
        {3600s, "1h0m0s"},
        {3605s, "1h0m5s"},
        {3605s + 250ms, "1h0m5.25s"},
        {100h + 1s, "100h0m1s"},
        {-1500ms, "-1.5s"},
        {-850ns, "-850ns"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.duration), c.text) << c.duration.count() << "ns";
}

TEST(FormatLatency, CutsToWholeSecondsOnlyAboveOneMinute) {
    // 150.4 s loses its fraction, while 59.999 s, below a minute, keeps it.
    EXPECT_EQ(format_latency(150400ms), "2m30s");
    EXPECT_EQ(format_latency(60500ms), "1m0s");
    EXPECT_EQ(format_latency(60s + 1ns), "1m0s");
    EXPECT_EQ(format_latency(60s), "1m0s");
    EXPECT_EQ(format_latency(59999ms), "59.999s");
    EXPECT_EQ(format_latency(1500ms), "1.5s");
    EXPECT_EQ(format_latency(12500ns), "12.5µs");
}

TEST(RunDurationText, ShortestFormForEachRange) {
    using std::chrono::milliseconds;
    // Values are cut, not rounded: 4290 ms gives 4.2s and 59999 ms gives 59.9s, never 60.0s. From
    // one hour the seconds go too: 3720000 ms is 62 minutes, so 1h02m. A negative time counts as
    // 0ms.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0ms"}, {850, "850ms"}, {1'000, "1.0s"}, {4'290, "4.2s"}, {59'999, "59.9s"},
        {60'000, "1m00s"}, {125'000, "2m05s"}, {3'599'000, "59m59s"}, {3'720'000, "1h02m"}, {-5, "0ms"},
    };
    for (auto [ms, text] : cases) EXPECT_EQ(run_duration_text(milliseconds(ms)), text) << ms;
}

}  // namespace
}  // namespace jobhook
