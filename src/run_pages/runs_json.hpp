#pragma once
// /runs.json: the runs as a JSON array, newest first.
#include <cstdint>
#include <string>
#include <vector>

#include "runs/run_record.hpp"

namespace jobhook {

// "2026-12-16T14:03:07.250Z": a time in milliseconds since the epoch as RFC 3339 text in UTC.
std::string rfc3339_utc(std::int64_t milliseconds);

// One object per run with exactly the keys id, job, state, started, ended, duration_seconds, ref,
// commit, pusher, delivery and client. `ended` and `duration_seconds` are null while the run has
// not ended; ref, commit, pusher, delivery and client are null when unknown.
std::string runs_json(const std::vector<RunRow>& runs);

}  // namespace jobhook
