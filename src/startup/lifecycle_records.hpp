#pragma once
// The log records of the service's life: a graceful stop and a reload.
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

// "Reloaded: 3 jobs".
std::string reloaded_record(std::size_t jobs);
// "Reload failed: " and the text start-up would have logged for the file.
std::string reload_failed_record(std::string_view error);
// "Reload: tls stays as it was: " and why.
std::string tls_stays_record(std::string_view reason);
// "Reload: listen stays 127.0.0.1:8080 until restart".
std::string listen_stays_record(std::string_view listen);

}  // namespace jobhook
