#include "http/server_state.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

struct FakeConnection : HeadWaiter {
    int closed = 0;
    void close_for_stop() override { ++closed; }
};

TEST(ServerState, AStopWaitsForTheJobsRunningThenAndStartsNoMore) {
    ServerState state;
    ASSERT_TRUE(state.begin_job());
    ASSERT_TRUE(state.begin_job());
    int drained = 0;
    EXPECT_EQ(state.begin_stop([&] { ++drained; }), 2u);
    EXPECT_TRUE(state.stopping());
    EXPECT_FALSE(state.begin_job()) << "no job starts once a stop has begun";
    state.job_ended();
    state.end_job();
    EXPECT_EQ(drained, 0);
    EXPECT_EQ(state.running_jobs(), 1u);
    state.job_ended();
    EXPECT_EQ(state.running_jobs(), 0u);
    EXPECT_EQ(drained, 0) << "its reply is still going out";
    state.end_job();
    EXPECT_EQ(drained, 1) << "the last job to end reports the drain";
}

TEST(ServerState, AJobWhoseReplyIsGoingOutIsNotCountedButWaitedFor) {
    ServerState state;
    ASSERT_TRUE(state.begin_job());
    state.job_ended();
    int drained = 0;
    EXPECT_EQ(state.begin_stop([&] { ++drained; }), 0u);
    EXPECT_EQ(drained, 0);
    state.end_job();
    EXPECT_EQ(drained, 1);
}

TEST(ServerState, AStopWithNothingUnfinishedIsDrainedAtOnce) {
    ServerState state;
    ASSERT_TRUE(state.begin_job());
    state.job_ended();
    state.end_job();
    int drained = 0;
    EXPECT_EQ(state.begin_stop([&] { ++drained; }), 0u);
    EXPECT_EQ(drained, 1);
}

TEST(ServerState, AStopClosesTheConnectionsThatWaitForAHead) {
    ServerState state;
    FakeConnection waiting, served, twice;
    state.waiting(waiting);
    state.waiting(served);
    ServerState::done_waiting(served);
    state.waiting(twice);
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

}  // namespace
}  // namespace jobhook
