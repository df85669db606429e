#pragma once
// The runs database at the service's start: opened (or created) when the configuration names one,
// and the runs an earlier service left waiting or running marked interrupted, one record each.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace jobhook {

// Fails with the start-up record: runs.database: cannot open "<path>": <reason>
std::expected<void, std::string> open_service_runs(const RunsSettings& runs);

// "Reload: runs.database stays /var/lib/jobhook/runs.sqlite until restart" ("stays unset" when the
// service started without one).
std::string runs_database_stays_record(const std::optional<std::string>& database);

}  // namespace jobhook
