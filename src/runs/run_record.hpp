#pragma once
// What the runs database holds of one run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

using RunId = std::int64_t;

// waiting for its turn, running its lines, or ended: ok, failed, interrupted by the service's end,
// refused by a stop before its turn came (it never ran), or cancelled by an operator.
enum class RunState { waiting, running, ok, failed, interrupted, refused, cancelled };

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
    std::optional<std::string> before;      // the commit before the push
    std::optional<std::string> repository;  // the repository's full name
    std::optional<std::string> event;       // the caller's event header
    std::optional<RunId> again_of;          // the run this one repeats, run again by an operator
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
    std::optional<RunId> again_of;
};

// What a run kept of its request, to run again with the same: none of it for a run written before
// runs kept it.
struct RunRequestFacts {
    std::string job;
    std::string state;
    bool kept = false;
    std::optional<std::string> ref, before, after, repository, pusher, event, delivery;
};

// A run's report: the reply body once it has ended; before that, the reports of its lines that have
// ended and the line running now.
struct StoredReport {
    std::string state;
    std::string report;
    std::optional<std::string> running_line;
};

}  // namespace jobhook
