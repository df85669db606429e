/*
 * Checks the two limits a BodyKeeper works under: the size of one body, and the memory that all
 * bodies sharing a HeadBudget may hold. expect takes the announced length, append adds pieces, and
 * take hands over the body. The BodyMemory handle keeps the body's share counted after the keeper
 * is gone.
 */
#include "http/body_keeper.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

using Fault = BodyKeeper::Fault;

TEST(BodyKeeper, KeepsABodyUpToItsLimit) {
    struct Case {
        std::optional<std::uint64_t> announced;
        std::size_t sent;
        Fault fault;
    };
    const Case cases[] = {
        {100, 100, Fault::none},
        {101, 0, Fault::too_large},            // refused on its announced length, before a byte comes
        {std::nullopt, 100, Fault::none},      // chunked, exactly the limit
        {std::nullopt, 101, Fault::too_large},
        {0, 0, Fault::none},
    };
    for (const Case& c : cases) {
        HeadBudget budget;
        BodyKeeper keeper(100, 1'000'000, budget);
        Fault fault = keeper.expect(c.announced);
        // Pieces of 7 bytes, the last one shorter: 100 bytes come as 14 pieces and a rest of 2, so
        // the limit is met in the middle of a piece.
        for (std::size_t i = 0; i < c.sent && fault == Fault::none; i += 7)
            fault = keeper.append(std::string(std::min<std::size_t>(7, c.sent - i), 'x'));
        EXPECT_EQ(fault, c.fault) << "sent " << c.sent;
        EXPECT_EQ(keeper.fault(), c.fault);
        if (fault == Fault::none) {
            EXPECT_EQ(keeper.take(), std::string(c.sent, 'x'));
        }
    }
}

TEST(BodyKeeper, CountsAgainstTheBudgetUntilTheBodyIsDropped) {
    HeadBudget budget;
    std::shared_ptr<BodyMemory> memory;
    {
        BodyKeeper first(10'000, 5'000, budget);
        EXPECT_EQ(first.expect(4'000), Fault::none);
        EXPECT_EQ(budget.held(), 4'000u) << "an announced length is taken at once";
        BodyKeeper second(10'000, 5'000, budget);
        EXPECT_EQ(second.expect(2'000), Fault::no_memory);
        BodyKeeper chunked(10'000, 5'000, budget);
        EXPECT_EQ(chunked.append(std::string(900, 'x')), Fault::none);
        // 4'000 and 900 fit into 5'000; another 900 would make 5'800.
        EXPECT_EQ(chunked.append(std::string(900, 'x')), Fault::no_memory) << "growing past what all may hold";
        // Keeps the share alive past the end of this scope, where the keepers and the body string
        // are destroyed.
        memory = first.memory();
        std::string body = first.take();
    }
    EXPECT_EQ(budget.held(), 4'000u) << "a whole body counts until it is dropped";
    EXPECT_TRUE(memory->take(1'000)) << "what decoding it costs is taken from its share";
    EXPECT_FALSE(memory->take(1)) << "up to the budget";
    memory->give_back(300);
    EXPECT_EQ(budget.held(), 4'700u);
    // Dropping the last reference returns the whole share, what was taken for decoding included.
    memory.reset();
    EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace jobhook
