#pragma once
// The runs an operator may cancel: each kept run from when it is opened until it has ended, by id.
// Cancelling sets the run's mark, which its lines watch, and takes it out of its line when it waits
// for its turn.
#include <atomic>
#include <memory>
#include <string>

#include "runs/run_record.hpp"

namespace jobhook {

struct CancelMark {
    std::atomic<bool> set{false};
    std::string by;  // the client that cancelled the run; written once, before `set`
};

// A run's place among those that may be cancelled, for as long as it lives.
class CancelEntry {
public:
    CancelEntry() = default;
    explicit CancelEntry(RunId id);
    CancelEntry(const CancelEntry&) = delete;
    CancelEntry& operator=(const CancelEntry&) = delete;
    ~CancelEntry();

    // The run's mark; none before the run has an id.
    const CancelMark* mark() const { return mark_.get(); }

private:
    RunId id_ = 0;
    std::shared_ptr<CancelMark> mark_;
};

// Marks the run cancelled by `client`; false when no run of that id is under way.
bool cancel_run(RunId id, const std::string& client);

}  // namespace jobhook
