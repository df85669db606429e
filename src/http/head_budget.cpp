/*
 * Counts held bytes in one atomic number. HeadHold::resize() passes on only the difference between
 * its old and new size, so nothing is counted twice.
 */
#include "http/head_budget.hpp"

namespace jobhook {

bool HeadBudget::take(std::size_t bytes, std::size_t limit) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        // Subtracting avoids an overflowing sum: with limit 100 and 30 bytes wanted, 71 held is
        // refused. A failed exchange reloads held, so the check is repeated on the new value.
        if (bytes > limit || held > limit - bytes) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void HeadBudget::give_back(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

HeadBudget& unfinished_heads() {
    static HeadBudget budget;
    return budget;
}

std::size_t head_memory_limit(std::int64_t mib) {
    constexpr std::size_t kMiB = 1024 * 1024;
    if (mib <= 0) return 0;
    if (static_cast<std::uint64_t>(mib) > std::numeric_limits<std::size_t>::max() / kMiB)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(mib) * kMiB;
}

bool HeadHold::resize(std::size_t bytes, std::size_t limit) {
    // Only growth can fail, which is why release() may pass a limit of 0.
    if (bytes > bytes_ && !budget_.take(bytes - bytes_, limit)) return false;
    if (bytes < bytes_) budget_.give_back(bytes_ - bytes);
    bytes_ = bytes;
    return true;
}

}  // namespace jobhook
