/*
 * Checks how a server stops and how it frees descriptors, using the leases that requests hold and
 * the list of connections waiting for a head. begin_stop refuses new leases, closes the waiting
 * connections and calls its callback once the last lease is gone. The same list, kept in order of
 * waiting, decides which connections are closed first when descriptors run out.
 */
#include "http/server_state.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "http/request_lease.hpp"

namespace jobhook {
namespace {

// Stands in for a connection. It counts its closes instead of setting a flag, so that a second
// close would show.
struct FakeConnection : HeadWaiter {
    explicit FakeConnection(bool idle = true) : is_idle(idle) {}
    int closed = 0;
    bool is_idle;
    void close_for_stop() override { ++closed; }
    bool idle() const override { return is_idle; }
};

TEST(ServerState, AStopWaitsForEveryLeaseHeldThenAndGivesNoMore) {
    auto state = std::make_shared<ServerState>();
    auto owner = std::make_shared<int>(7);
    auto first = RequestLease::take(state, owner);
    auto second = RequestLease::take(state, nullptr);
    ASSERT_TRUE(first && second);
    int drained = 0;
    state->begin_stop([&] { ++drained; });
    EXPECT_TRUE(state->stopping());
    EXPECT_FALSE(RequestLease::take(state, nullptr)) << "no lease once a stop has begun";
    second.reset();
    EXPECT_EQ(drained, 0);
    // A request whose work outlasts its reply keeps a copy: the stop waits for that too.
    auto outlasting = first;
    first.reset();
    EXPECT_EQ(drained, 0);
    // One count is the test's own `owner`, the other belongs to the lease copy that is still held.
    EXPECT_EQ(owner.use_count(), 2) << "the lease keeps what the handler needs";
    outlasting.reset();
    EXPECT_EQ(drained, 1) << "the last lease to end reports the drain";
    EXPECT_EQ(owner.use_count(), 1);
}

TEST(ServerState, AStopWithNoLeaseHeldIsDrainedAtOnce) {
    auto state = std::make_shared<ServerState>();
    // The returned lease is dropped at the end of this statement, so none is held when the stop
    // begins.
    RequestLease::take(state, nullptr);
    int drained = 0;
    state->begin_stop([&] { ++drained; });
    EXPECT_EQ(drained, 1);
}

TEST(ServerState, AStopClosesTheConnectionsThatWaitForAHead) {
    ServerState state;
    FakeConnection waiting, served, twice;
    state.waiting(waiting);
    state.waiting(served);
    ServerState::done_waiting(served);
    state.waiting(twice);
    // Waiting twice in a row must leave a single entry, or the stop would close this connection
    // two times.
    state.waiting(twice);
    {
        FakeConnection gone;
        state.waiting(gone);  // unlinks itself when destroyed
    }
    state.begin_stop([] {});
    EXPECT_EQ(waiting.closed, 1);
    EXPECT_EQ(served.closed, 0);
    EXPECT_EQ(twice.closed, 1);
    EXPECT_FALSE(waiting.is_linked());
}

TEST(ServerState, OutOfDescriptorsTheLongestWaitingIdleConnectionsCloseFirst) {
    ServerState state;
    FakeConnection oldest_busy(false), old_idle, newer_idle, newest_busy(false);
    for (FakeConnection* connection : {&oldest_busy, &old_idle, &newer_idle, &newest_busy}) state.waiting(*connection);
    // A read that ends and begins again puts the connection last.
    ServerState::done_waiting(old_idle);
    // The order is now oldest_busy, newer_idle, old_idle, newest_busy.
    state.waiting(old_idle);

    EXPECT_EQ(state.close_longest_waiting(1, std::chrono::hours(1)), 0u) << "none has waited that long";
    EXPECT_EQ(state.close_longest_waiting(1, {}), 1u);
    EXPECT_EQ(newer_idle.closed, 1) << "the idle one that has waited longest";
    EXPECT_EQ(old_idle.closed, 0);
    // Two are asked for and one idle connection is left, so the second place goes to the busy one
    // that has waited longest.
    EXPECT_EQ(state.close_longest_waiting(2, {}), 2u);
    EXPECT_EQ(old_idle.closed, 1);
    EXPECT_EQ(oldest_busy.closed, 1) << "then those with a request under way, longest first";
    EXPECT_EQ(newest_busy.closed, 0);
    EXPECT_EQ(state.close_longest_waiting(5, {}), 1u);
    EXPECT_EQ(state.close_longest_waiting(5, {}), 0u) << "nothing left to close";
    state.begin_stop([] {});
    EXPECT_EQ(newest_busy.closed, 1) << "each is closed once";
}

}  // namespace
}  // namespace jobhook
