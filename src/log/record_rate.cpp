/*
 * Limits a record to one a minute across threads by moving a shared atomic due time forward,
 * without a lock.
 */
#include "log/record_rate.hpp"

namespace jobhook {

bool RecordRate::due(std::chrono::steady_clock::time_point now) {
    constexpr auto kMinute = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::minutes(1));
    const auto at = now.time_since_epoch().count();
    auto next = next_.load(std::memory_order_relaxed);
    // A failed exchange loads the current value into next, so a thread that lost the race sees the
    // later due time and gets false.
    do {
        if (at < next) return false;
    } while (!next_.compare_exchange_weak(next, at + kMinute.count(), std::memory_order_relaxed));
    return true;
}

}  // namespace jobhook
