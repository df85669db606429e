#include "text/duration.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, UsesTheLargestFittingUnitWithoutTrailingZeros) {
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
    EXPECT_EQ(format_latency(150400ms), "2m30s");
    EXPECT_EQ(format_latency(60500ms), "1m0s");
    EXPECT_EQ(format_latency(60s + 1ns), "1m0s");
    EXPECT_EQ(format_latency(60s), "1m0s");
    EXPECT_EQ(format_latency(59999ms), "59.999s");
    EXPECT_EQ(format_latency(1500ms), "1.5s");
    EXPECT_EQ(format_latency(12500ns), "12.5µs");
}

}  // namespace
}  // namespace jobhook
