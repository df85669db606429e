#pragma once
// What the command line and the run pages read from the runs database, on a read-only connection.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "runs/run_record.hpp"
#include "runs/sqlite.hpp"

namespace jobhook {

// The newest runs, newest first, of every job or of the one named.
std::expected<std::vector<RunRow>, std::string> newest_runs(sqlite3* connection, const std::optional<std::string>& job,
                                                            int count);

// The names of the jobs that have runs kept, in byte order.
std::expected<std::vector<std::string>, std::string> job_names(sqlite3* connection);

// The run's report, or none when there is no such run.
std::expected<std::optional<StoredReport>, std::string> stored_report(sqlite3* connection, RunId id);

// What run `id` kept of its request, or none when there is no such run.
std::expected<std::optional<RunRequestFacts>, std::string> run_request_facts(sqlite3* connection, RunId id);

}  // namespace jobhook
