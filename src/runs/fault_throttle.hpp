#pragma once
// Records of a fault that may repeat on every run, written at most once a minute.
#include <chrono>
#include <mutex>
#include <optional>

namespace jobhook {

class FaultThrottle {
public:
    // True when no record was written in the minute before `now`; then counts `now` as written.
    bool due(std::chrono::steady_clock::time_point now);

private:
    std::mutex lock_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace jobhook
