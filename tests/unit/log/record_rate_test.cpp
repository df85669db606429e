/*
 * Feeds one rate made-up steady-clock times, so the 60-second gap between due records is checked
 * at its edge without sleeping.
 */
#include "log/record_rate.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(RecordRate, AtMostOnceAMinute) {
    RecordRate rate;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(rate.due(start));
    EXPECT_FALSE(rate.due(start + std::chrono::seconds(59)));
    EXPECT_TRUE(rate.due(start + std::chrono::seconds(60)));
    EXPECT_FALSE(rate.due(start + std::chrono::seconds(61)));
}

}  // namespace
}  // namespace jobhook
