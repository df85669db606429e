#include "http/server_state.hpp"

namespace jobhook {

bool ServerState::begin_lease() {
    std::lock_guard guard(lock_);
    if (stopping_.load(std::memory_order_relaxed)) return false;
    ++leases_;
    return true;
}

void ServerState::end_lease() {
    std::function<void()> drained;
    {
        std::lock_guard guard(lock_);
        if (--leases_ == 0 && stopping_.load(std::memory_order_relaxed)) drained = std::move(on_drained_);
    }
    if (drained) drained();
}

void ServerState::begin_stop(std::function<void()> on_drained) {
    bool drained = false;
    {
        std::lock_guard guard(lock_);
        stopping_.store(true, std::memory_order_release);
        drained = leases_ == 0;
        if (!drained) on_drained_ = std::move(on_drained);
    }
    // close_for_stop may let go of the connection, so each is unlinked before it is closed.
    while (!waiting_.empty()) {
        HeadWaiter& connection = waiting_.front();
        waiting_.pop_front();
        connection.close_for_stop();
    }
    if (drained) on_drained();
}

void ServerState::waiting(HeadWaiter& connection) {
    if (connection.is_linked()) return;
    connection.waiting_since = std::chrono::steady_clock::now();
    waiting_.push_back(connection);
}

void ServerState::done_waiting(HeadWaiter& connection) { connection.unlink(); }

std::size_t ServerState::close_longest_waiting(std::size_t count, std::chrono::steady_clock::duration least) {
    const auto since = std::chrono::steady_clock::now() - least;
    std::size_t closed = 0;
    for (const bool idle_only : {true, false}) {
        auto at = waiting_.begin();
        // In the order their waits began: once one is too recent, so are all after it.
        while (closed < count && at != waiting_.end() && at->waiting_since <= since) {
            HeadWaiter& connection = *at;
            if (idle_only && !connection.idle()) {
                ++at;
                continue;
            }
            // Closing may let go of the connection, so it is unlinked first.
            at = waiting_.erase(at);
            connection.close_for_stop();
            ++closed;
        }
    }
    return closed;
}

}  // namespace jobhook
