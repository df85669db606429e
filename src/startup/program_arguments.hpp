#pragma once
// The program's arguments: a configuration path, or one of --help, --version, --check CONFIG,
// --runs CONFIG [JOB], --report CONFIG ID, --cancel CONFIG ID, --again CONFIG ID (both with
// --url URL after them).
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

enum class Action { serve, check, help, version, missing_config, runs, report, missing_run_id, cancel, again };

struct Invocation {
    Action action = Action::missing_config;
    std::string config_path;
    std::optional<std::string> job;  // --runs: the job whose runs are listed
    std::string run_id;              // --report, --cancel, --again: as written
    std::optional<std::string> url;  // --cancel, --again: --url's value
};

// Only the first argument is looked at (and the ones --check, --runs and --report take); others
// are ignored.
Invocation parse_arguments(int argc, const char* const* argv);

std::string_view usage_text();

}  // namespace jobhook
