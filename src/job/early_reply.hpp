#pragma once
// The early reply of a job with `reply_within`: its request's share of the run (waiting for its
// turn, the lines, the closing record and announcements) goes on a thread of its own, and the
// request waits for it only so long. A run that outlasts the wait goes on to its end as it would
// have, counted among the server's running jobs, so that a graceful stop still waits for it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "job/run_turns.hpp"
#include "runs/run_record.hpp"

namespace jobhook {

// The request's share of its run. It calls `joined` with the run's id (none when not kept) as soon
// as the run is known, before it waits for its turn. `acceptance`, when given, is the request's word
// that the run goes on, for the turns to see.
using RunShare = std::function<TurnResult(const std::function<void(std::optional<RunId>)>& joined,
                                          RunAcceptance* acceptance)>;

struct EarlyWait {
    std::optional<RunId> id;
    std::optional<TurnResult> outcome;  // none: the deadline came first and the run goes on
};

// Runs `share` on a thread of its own and waits for it until `deadline`, and no longer for anything:
// not for the run's id either, which a busy database may hold up (the early reply then names no
// run). At the deadline the request gives its word that the run goes on, unless a stop has refused
// the run first; then it waits for the run's outcome. What `share` refers to must live as long as
// the job's binding, which `context` keeps alive for a run that outlasts its request. A failure
// that escapes `share` in time is thrown here; one after the deadline is logged.
// With `until_joined`, the request waits for the run's id instead of a deadline, and then lets the
// run go on.
EarlyWait run_with_deadline(RunShare share, std::chrono::steady_clock::time_point deadline, Context& context,
                            bool until_joined = false);

// 202 "Still running after 4s; the job goes on.\n", followed by "Run: 42\n" when the run is kept.
void reply_early(Reply& reply, std::string_view reply_within, std::optional<RunId> id);

// "X-Jobhook-Run: 42" on every reply of a kept run.
void mark_run(Reply& reply, std::optional<RunId> id);

}  // namespace jobhook
