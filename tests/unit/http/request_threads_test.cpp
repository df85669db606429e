#include "http/request_threads.hpp"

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
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return running == kTasks; });
            ++finished;
            changed.notify_all();
        });
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return finished == kTasks; }));
    EXPECT_EQ(running, kTasks);
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(kTasks));
}

// Threads of tasks that ended earlier in this process (here or in another test) wait for more
// work, so a task started once they are idle runs on one of them instead of a new thread.
TEST(RequestThreads, AnEndedTaskLeavesItsThreadForTheNext) {
    std::mutex lock;
    std::condition_variable done;
    std::set<std::thread::id> earlier;
    std::thread::id later;
    auto run_and_wait = [&](auto record) {
        bool finished = false;
        run_on_request_thread([&] {
            std::lock_guard guard(lock);
            record(std::this_thread::get_id());
            finished = true;
            done.notify_all();
        });
        std::unique_lock guard(lock);
        return done.wait_for(guard, std::chrono::seconds(20), [&] { return finished; });
    };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_and_wait([&](std::thread::id id) { earlier.insert(id); }));
    // A thread goes idle a moment after its task returned; a task started before that runs on a
    // new thread, which then goes idle too. Poll until a task lands on a thread of an ended task.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool reused = false;
    while (!reused && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(run_and_wait([&](std::thread::id id) { later = id; }));
        reused = earlier.contains(later);
        earlier.insert(later);
        if (!reused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(reused) << "every task ran on a new thread";
}

}  // namespace
}  // namespace jobhook
