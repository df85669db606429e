/*
 * Runs parse_duration over one table that pairs each text with its exact length in nanoseconds, or
 * with nullopt where the text must be refused.
 */
#include "text/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace jobhook {
namespace {

using namespace std::chrono_literals;

struct DurationCase {
    std::string text;
    std::optional<std::chrono::nanoseconds> length;
};

TEST(ParseDuration, NumbersWithUnitsInSequence) {
    const std::vector<DurationCase> cases = {
        {"90s", 90s},
        {"10m", 10min},
        {"2h", 2h},
        {"250ms", 250ms},
        {"1h30m", 90min},
        {"1m1s1ms", 61001ms},
        {"1s1s", 2s},
        {"1.5s", 1500ms},
        {".5s", 500ms},
        {"2.s", 2s},
        {"0.25h", 15min},
        {"1.000000001s", 1000000001ns},
        {"0.0000000019s", 1ns},
        {"1.5ms", 1500us},
        {"0s1ms", 1ms},
        {"007s", 7s},
        {"2562047h", 2562047h},
        // Not durations.
        {"", std::nullopt},
        {"0s", std::nullopt},
        {"0.0000000001s", std::nullopt},
        {"10", std::nullopt},
        {"s", std::nullopt},
        {".s", std::nullopt},
        {"10 minutes", std::nullopt},
        {"10 m", std::nullopt},
        {"10min", std::nullopt},
        {"1us", std::nullopt},
        {"1ns", std::nullopt},
        {"1d", std::nullopt},
        {"1S", std::nullopt},
        {"-1s", std::nullopt},
        {"+1s", std::nullopt},
        {" 1s", std::nullopt},
        {"1s ", std::nullopt},
        {"1h30", std::nullopt},
        {"1..5s", std::nullopt},
        {"1e3s", std::nullopt},
        {"1_000s", std::nullopt},
        {"2562048h", std::nullopt},
        {"99999999999999999999s", std::nullopt},
        {"2562047h2562047h", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.length) << "text: " << c.text;
}

}  // namespace
}  // namespace jobhook
