#pragma once
// The log records of a graceful stop.
#include <cstddef>
#include <string>
#include <string_view>

namespace jobhook {

// "Stopping on SIGTERM: waiting for 2 running jobs" ("1 running job", "0 running jobs").
std::string stopping_record(std::string_view signal_name, std::size_t running_jobs);

// The last running job has ended.
inline constexpr std::string_view kStoppedRecord = "Stopped";

// A second stop signal during the wait: "Stopping at once: 2 jobs still running".
std::string stopping_at_once_record(std::size_t running_jobs);

}  // namespace jobhook
