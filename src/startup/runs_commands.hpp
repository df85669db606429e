#pragma once
// The two readers of the runs database on the command line. Both open it read-only, read while the
// service writes, and never change it.
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

// jobhook --runs CONFIG [JOB]: the newest runs on standard output; the exit status.
int list_runs_command(const std::string& config_path, const std::optional<std::string>& job);

// jobhook --report CONFIG ID: the run's report, byte for byte, on standard output; the exit status.
int report_command(const std::string& config_path, std::string_view run_id);

}  // namespace jobhook
