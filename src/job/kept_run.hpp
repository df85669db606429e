#pragma once
// One run's record in the runs database, as the run goes: each line's start, and the end. Does
// nothing when runs are not kept or the run's start could not be written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runs/run_store.hpp"

namespace jobhook {

struct KeptRun {
    RunStore* store = nullptr;
    std::optional<RunId> id;
    std::int64_t keep = 1000;  // the job's runs kept once this one has ended
    bool first_line_noted = false;  // its start wrote the first line as running
    bool end_written = false;       // a failure after the end leaves the run as it ended

    void line_starts(std::string_view report_so_far, std::string_view line);
    void ended(bool ok, std::string_view report);
    // A stop refused the run before it started: it ends refused, its report the refusal's reply.
    void refused_at_stop();
    // An operator cancelled the run: it ends cancelled with its report so far.
    void cancelled(std::string_view report);
};

// The reply body of a request a stop refuses.
inline constexpr std::string_view kRefusedAtStopReply = "503 Service Unavailable";

// "Run 42 of deploy was cancelled by 127.0.0.1"
std::string cancelled_record(RunId id, std::string_view job, std::string_view by);

// "Run 43 of deploy again as run 42, started by 127.0.0.1" (or "asked by").
std::string again_record(RunId id, std::string_view job, RunId of, std::string_view what, std::string_view by);

// Milliseconds since the epoch, as the runs database keeps times.
std::int64_t now_for_runs();

}  // namespace jobhook
