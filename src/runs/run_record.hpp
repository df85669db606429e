#pragma once
// What the runs database holds of one run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

using RunId = std::int64_t;

// waiting for its turn, running its lines, or ended: ok, failed, interrupted by the service's end,
// or refused by a stop before its turn came (it never ran).
enum class RunState { waiting, running, ok, failed, interrupted, refused };

std::string_view state_name(RunState state);

// What is known of a run when it is accepted. Times are milliseconds since the epoch.
struct RunStart {
    std::string job;
    std::int64_t started_at = 0;
    std::string client;                   // the client's address
    std::optional<std::string> ref;       // from the push payload
    std::optional<std::string> after;     // the commit after the push
    std::optional<std::string> pusher;
    std::optional<std::string> delivery;  // the caller's delivery id header
    // A run that starts at once (runs of its job may overlap) is written as running its first line
    // (none for a job without lines), which saves a write.
    bool starts_at_once = false;
    std::optional<std::string> first_line;
};

// One run as the readers see it.
struct RunRow {
    RunId id = 0;
    std::string job;
    std::string state;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> ended_at;
    std::string ref;
    std::string after;
    std::optional<std::string> pusher;
    std::optional<std::string> delivery;
    std::string client;
};

// A run's report: the reply body once it has ended; before that, the reports of its lines that have
// ended and the line running now.
struct StoredReport {
    std::string state;
    std::string report;
    std::optional<std::string> running_line;
};

}  // namespace jobhook
