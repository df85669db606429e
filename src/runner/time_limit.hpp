#pragma once
// A job's time limit as the runs of its lines see it, and the stopping of a line that runs past it.
#include <atomic>
#include <chrono>
#include <string>

#include "runner/child_process.hpp"
#include "runner/output_drain.hpp"

namespace jobhook {

struct TimeLimit {
    std::chrono::steady_clock::time_point deadline;
    std::string text;  // the limit as configured, for the report: "10m"
};

// The moment `length` after `now`; a moment past what the clock can hold is its last one, which
// no run ever reaches.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::chrono::nanoseconds length);

// How long a stopped line's process group has between SIGTERM and SIGKILL.
inline constexpr std::chrono::seconds kStopGrace{5};

// Drains the child's output and waits for its end, as a run without a limit does, unless the
// deadline passes first. Then the child's process group gets SIGTERM, and kStopGrace later, if
// anything of it is left, SIGKILL, and so does the child itself by its process id, since it may
// have left the group; whatever the group still writes meanwhile is read. The child must lead a
// process group of its own. True when the line was stopped; the child is then reaped, or handed to
// a reaper of its own when it has not ended a moment after SIGKILL, and wait() gives no status.
// Otherwise wait() gives its status. Once `cancel` (when given) is set, the line is stopped as if its
// deadline had passed; it is looked at every kCancelLook.
bool drain_within_limit(ChildProcess& child, OutputDrain& drain, std::chrono::steady_clock::time_point deadline,
                        const std::atomic<bool>* cancel = nullptr);

inline constexpr std::chrono::milliseconds kCancelLook{100};

// "killed: the job ran past its time limit of 10m", the last line of a stopped line's error text.
std::string time_limit_note(const std::string& limit_text);

// "killed: the run was cancelled", the same for a line stopped because its run was cancelled.
inline constexpr std::string_view kCancelledNote = "killed: the run was cancelled";

}  // namespace jobhook
