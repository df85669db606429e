/*
 * Runs each task on a parked thread if there is one, otherwise on a new detached thread. The idle
 * list and the task slots of parked threads are shared under idle_lock.
 */
#include "front/request_threads.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace jobhook {

namespace {

// Idle threads beyond this many end at once; the others end after kIdleLifetime without work.
constexpr std::size_t kMostIdle = 64;
constexpr auto kIdleLifetime = std::chrono::seconds(5);

struct IdleThread {
    std::condition_variable wake;
    std::function<void()> task;
};

std::mutex idle_lock;
std::vector<IdleThread*> idle_threads;

void serve_requests(std::function<void()> task) {
    IdleThread self;
    while (true) {
        task();
        // Frees what the task captured before the thread parks.
        task = nullptr;

        std::unique_lock guard(idle_lock);
        if (idle_threads.size() >= kMostIdle) return;
        idle_threads.push_back(&self);
        // The predicate ignores spurious wakes and still sees a task handed over just as the time
        // runs out.
        bool woken = self.wake.wait_for(guard, kIdleLifetime, [&] { return self.task != nullptr; });
        if (!woken) {
            // self lives on this stack, so its pointer must leave the list before the return.
            std::erase(idle_threads, &self);
            return;
        }
        task = std::move(self.task);
    }
}

}  // namespace

void run_on_request_thread(std::function<void()> task) {
    {
        std::unique_lock guard(idle_lock);
        if (!idle_threads.empty()) {
            IdleThread* idle = idle_threads.back();
            // Unlisting under the lock keeps a second caller from overwriting the task.
            idle_threads.pop_back();
            idle->task = std::move(task);
            idle->wake.notify_one();
            return;
        }
    }
    std::thread(serve_requests, std::move(task)).detach();
}

}  // namespace jobhook
