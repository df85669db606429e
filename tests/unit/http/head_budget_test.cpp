/*
 * Tests the byte count that several HeadHold objects share through one HeadBudget. resize sets a
 * hold's total, not an increment, and fails when the sum of all holds would pass the limit given
 * with the call. release and the destructor give the bytes back.
 */
#include "http/head_budget.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace jobhook {
namespace {

TEST(HeadBudget, HoldsGrowAndShrinkWithinTheLimit) {
    HeadBudget budget;
    {
        HeadHold first(budget), second(budget);
        EXPECT_TRUE(first.resize(600, 1000));
        EXPECT_TRUE(second.resize(400, 1000));
        EXPECT_EQ(budget.held(), 1000u);
        // 600 and 401 make 1001.
        EXPECT_FALSE(second.resize(401, 1000)) << "one byte past the limit";
        EXPECT_EQ(second.bytes(), 400u) << "a refused growth changes nothing";
        EXPECT_TRUE(first.resize(100, 1000));
        EXPECT_TRUE(second.resize(900, 1000));
        EXPECT_EQ(budget.held(), 1000u);
        first.release();
        EXPECT_EQ(budget.held(), 900u);
    }
    EXPECT_EQ(budget.held(), 0u) << "a hold gives everything back when it ends";
}

TEST(HeadBudget, ConnectionsOnManyThreadsNeverPassTheLimit) {
    HeadBudget budget;
    constexpr std::size_t kLimit = 10'000;
    std::atomic<std::size_t> most_held{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            HeadHold hold(budget);
            for (std::size_t i = 0; i < 20'000; ++i) {
                // Sizes reach 3'999, so four threads could ask for 15'996 together and growth can
                // be refused. The result is ignored because a refused hold keeps its old size.
                hold.resize((i * 37) % 4'000, kLimit);
                std::size_t held = budget.held();
                std::size_t seen = most_held.load();
                // A failed exchange reloads seen, so the loop ends once this value is stored or
                // another thread has stored one at least as large.
                while (held > seen && !most_held.compare_exchange_weak(seen, held)) {
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_LE(most_held.load(), kLimit);
    EXPECT_EQ(budget.held(), 0u);
}

TEST(HeadBudget, LimitInMiB) {
    EXPECT_EQ(head_memory_limit(256), 256u * 1024 * 1024);
    EXPECT_EQ(head_memory_limit(1), 1024u * 1024);
    // Multiplying this by the bytes in a MiB would overflow, so the result is capped.
    EXPECT_EQ(head_memory_limit(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::size_t>::max());
}

}  // namespace
}  // namespace jobhook
