/*
 * Checks how run_on_request_thread hands out threads, with tasks that record their thread ids
 * under a mutex shared with the test. One test makes the tasks wait for each other, the other runs
 * two in turn. The tasks capture locals by reference, so a test has to wait for them before it
 * returns.
 */
#include "front/request_threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace jobhook {
namespace {

// Tasks that only finish once all of them run at the same time: each needs a thread of its own.
TEST(RequestThreads, EveryRunningTaskHasAThreadOfItsOwn) {
    constexpr int kTasks = 8;
    std::mutex lock;
    std::condition_variable changed;
    int running = 0, finished = 0;
    std::set<std::thread::id> threads;
    for (int i = 0; i < kTasks; ++i)
        run_on_request_thread([&] {
            std::unique_lock guard(lock);
            threads.insert(std::this_thread::get_id());
            ++running;
            changed.notify_all();
            // Waiting releases the lock, which lets the other tasks in. The timeout keeps a
            // shortage of threads from hanging the test: with only four, the first four give up
            // after 20 seconds, the rest still bring running to 8, and the set of ids shows 4.
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return running == kTasks; });
            ++finished;
            changed.notify_all();
        });
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return finished == kTasks; }));
    EXPECT_EQ(running, kTasks);
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(kTasks));
}

TEST(RequestThreads, AnEndedTaskLeavesItsThreadForTheNext) {
    std::mutex lock;
    std::condition_variable done;
    std::thread::id first, second;
    run_on_request_thread([&] {
        std::lock_guard guard(lock);
        first = std::this_thread::get_id();
        done.notify_all();
    });
    {
        std::unique_lock guard(lock);
        // A default-constructed id belongs to no thread, so it doubles as "has not run yet". The
        // predicate is tested before waiting, so an early notify is not lost.
        ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(20), [&] { return first != std::thread::id(); }));
    }
    // Give the thread the moment it needs to go idle after its task returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run_on_request_thread([&] {
        std::lock_guard guard(lock);
        second = std::this_thread::get_id();
        done.notify_all();
    });
    std::unique_lock guard(lock);
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(20), [&] { return second != std::thread::id(); }));
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace jobhook
