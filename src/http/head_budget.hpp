#pragma once
// The memory that unfinished request heads hold across all connections, counted against a limit so
// that many slow or endless heads cannot take the machine's memory. A connection counts what its
// head buffer really holds beyond its first buffer (the capacity, not only the bytes in it) from
// the head's first byte until the head is complete or refused.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace jobhook {

class HeadBudget {
public:
    // Takes `bytes` more; false, taking nothing, when all heads would then hold more than `limit`.
    bool take(std::size_t bytes, std::size_t limit);
    void give_back(std::size_t bytes);
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> held_{0};
};

// The one budget of the process, shared by every connection.
HeadBudget& unfinished_heads();

// A limit in MiB as bytes; anything beyond what memory can address counts as no limit.
std::size_t head_memory_limit(std::int64_t mib);

// What one connection's unfinished head holds of a budget. Given back when it is destroyed.
class HeadHold {
public:
    explicit HeadHold(HeadBudget& budget) : budget_(budget) {}
    ~HeadHold() { release(); }
    HeadHold(const HeadHold&) = delete;
    HeadHold& operator=(const HeadHold&) = delete;

    // Makes the hold `bytes`; false, changing nothing, when growing it would pass `limit`.
    bool resize(std::size_t bytes, std::size_t limit);
    void release() { resize(0, 0); }
    std::size_t bytes() const { return bytes_; }

private:
    HeadBudget& budget_;
    std::size_t bytes_ = 0;
};

// A kept body's share of the budget, from its first byte until the body is dropped. What decoding
// the body costs is taken from it too, so that the budget bounds bodies while they are read and
// while they are decoded.
class BodyMemory {
public:
    BodyMemory(HeadBudget& budget, std::size_t limit) : hold_(budget), limit_(limit) {}

    // Makes the share `bytes`; false, changing nothing, when growing it would pass the limit.
    bool resize(std::size_t bytes) { return hold_.resize(bytes, limit_); }
    bool take(std::size_t more) { return more <= limit_ && resize(hold_.bytes() + more); }
    void give_back(std::size_t less) { resize(hold_.bytes() - std::min(less, hold_.bytes())); }
    std::size_t bytes() const { return hold_.bytes(); }

private:
    HeadHold hold_;
    std::size_t limit_;
};

}  // namespace jobhook
