#pragma once
// Opening the runs database: the service opens it for writing, creating the file (0640) and its
// schema when they are missing and upgrading an older schema in place; the readers of the command
// line open it read-only and never change it. The schema's version is PRAGMA user_version. Only an
// empty file or one with this service's schema is used: any other is left as it is.
#include <expected>
#include <string>
#include <string_view>

#include "runs/sqlite.hpp"

namespace jobhook {

inline constexpr int kRunsSchemaVersion = 2;

enum class RunsAccess { write, read_only };

// The reason an open fails with when the file holds anything but this service's runs.
inline constexpr std::string_view kForeignDatabase = "holds another program's data";

// Fails with the reason only; the caller names the file.
std::expected<SqliteConnection, std::string> open_runs_database(const std::string& path, RunsAccess access);

// The one-line start-up failure: runs.database: cannot open "/var/lib/jobhook/runs.sqlite": <reason>,
// or runs.database: "/srv/app.sqlite" holds another program's data
std::string cannot_open_record(const std::string& path, const std::string& reason);

}  // namespace jobhook
