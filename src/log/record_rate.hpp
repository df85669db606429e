#pragma once
// A record whose cause may recur many times a second is written at most once a minute: the first
// time it is due, then once the minute since has passed. Safe to ask from any thread.
#include <atomic>
#include <chrono>
#include <limits>

namespace jobhook {

class RecordRate {
public:
    // Whether the record is to be written at `now`; when it is, the next one is a minute later.
    bool due(std::chrono::steady_clock::time_point now);

private:
    // When the next record is due, in ticks of the steady clock.
    std::atomic<std::chrono::steady_clock::rep> next_{std::numeric_limits<std::chrono::steady_clock::rep>::min()};
};

}  // namespace jobhook
