#pragma once
// The texts of `jobhook --runs` and `jobhook --report`.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "runs/run_record.hpp"

namespace jobhook {

// How many runs --runs lists.
inline constexpr int kRunsListed = 20;

// A header line, then one line per run in columns: id, job, state, local start time
// ("2026-12-16 14:03:07"), duration ("-" until it has ended), ref and the first 10 characters
// of the commit ("-" when the push named none).
std::string runs_listing(const std::vector<RunRow>& rows);

// The stored report; for a run that has not ended, followed by "Running: <command line>\n".
std::string report_text(const StoredReport& report);

}  // namespace jobhook
