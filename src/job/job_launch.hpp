#pragma once
// How the lines of one job start, settled when the service takes its configuration (at start and
// at each reload): the accounts looked up, the service's right to switch to them and its hard
// limits checked, the environment built.
#include <expected>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "runner/child_environment.hpp"
#include "runner/launch_settings.hpp"

namespace jobhook {

struct JobLaunch {
    LaunchSettings settings;
    // The environment of the lines before a run's push variables; none: the service's own.
    std::optional<ChildEnvironment> environment;
};

// Fails with the text start-up logs: "job_settings.deploy.user: no user \"wwwdata\"",
// "job_settings.deploy.user: the service runs as jobhook and may not start commands as www-data",
// "job_settings.deploy.limits.open_files: 4096 is above the service's hard limit of 1024".
std::expected<JobLaunch, std::string> settle_job_launch(const std::string& job, const JobSettings& settings);

}  // namespace jobhook
