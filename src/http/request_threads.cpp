#include "http/request_threads.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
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

// Request threads are detached and may still wait when the process ends, so the list they share
// is never destroyed.
struct IdleList {
    std::mutex lock;
    std::vector<IdleThread*> threads;
};

IdleList& idle_list() {
    static IdleList* list = new IdleList;
    return *list;
}

void serve_requests(std::function<void()> task) {
    IdleList& idle = idle_list();
    IdleThread self;
    while (true) {
        task();
        task = nullptr;

        std::unique_lock guard(idle.lock);
        if (idle.threads.size() >= kMostIdle) return;
        idle.threads.push_back(&self);
        bool woken = self.wake.wait_for(guard, kIdleLifetime, [&] { return self.task != nullptr; });
        if (!woken) {
            std::erase(idle.threads, &self);
            return;
        }
        task = std::move(self.task);
    }
}

}  // namespace

void run_on_request_thread(std::function<void()> task) {
    IdleList& idle = idle_list();
    {
        std::unique_lock guard(idle.lock);
        if (!idle.threads.empty()) {
            IdleThread* waiting = idle.threads.back();
            idle.threads.pop_back();
            waiting->task = std::move(task);
            waiting->wake.notify_one();
            return;
        }
    }
    std::thread(serve_requests, std::move(task)).detach();
}

Handler thread_start_failure(const std::system_error& failure) {
    return [reason = std::string(failure.what())](Context&) {
        throw std::runtime_error("cannot start a thread for the request: " + reason);
    };
}

}  // namespace jobhook
