/*
 * Limits records under a mutex; a refused call keeps the old time, so refusals do not extend the
 * wait.
 */
#include "runs/fault_throttle.hpp"

namespace jobhook {

bool FaultThrottle::due(std::chrono::steady_clock::time_point now) {
    std::lock_guard guard(lock_);
    if (last_ && now - *last_ < std::chrono::minutes(1)) return false;
    last_ = now;
    return true;
}

}  // namespace jobhook
