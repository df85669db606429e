#include "job/job_launch.hpp"

#include <unistd.h>

#include "config/settings_decoder.hpp"
#include "job/job_environment.hpp"
#include "runner/accounts.hpp"

namespace jobhook {
namespace {

AccountVariables variables_of(const Account& account) { return {account.home, account.name}; }

// The identity the lines take, or none when they keep the service's: a service that may not
// switch accounts may still run a job as its own user and group, with that account's variables.
std::expected<std::optional<Identity>, std::string> identity_of(const std::string& job, const JobSettings& settings,
                                                                const Account& account) {
    gid_t gid = account.gid;
    if (settings.group) {
        auto group = find_group(*settings.group);
        if (!group) return std::unexpected(job_setting_path(job, "group") + ": " + group.error());
        gid = *group;
    }
    if (may_switch_accounts()) return Identity{account.uid, gid, groups_of(account, gid)};
    if (account.uid == ::geteuid() && gid == ::getegid()) return std::nullopt;
    return std::unexpected(job_setting_path(job, "user") + ": the service runs as " + service_user_text() +
                           " and may not start commands as " + account.name);
}

struct LimitSetting {
    std::string_view key;
    int resource;
    const std::optional<std::int64_t>& value;
    int shift;  // bits from the setting's unit to the limit's
};

// Each limit as soft and hard at once, so that no line can raise it again; the CPU time's hard
// limit a second later, so that a line past it gets SIGXCPU, the signal meant for it, before SIGKILL.
std::expected<std::vector<ResourceLimit>, std::string> resource_limits(const std::string& job, const JobLimits& limits) {
    const LimitSetting settings[] = {
        {"memory_mib", RLIMIT_AS, limits.memory_mib, 20},    {"open_files", RLIMIT_NOFILE, limits.open_files, 0},
        {"processes", RLIMIT_NPROC, limits.processes, 0},    {"cpu_seconds", RLIMIT_CPU, limits.cpu_seconds, 0},
        {"file_mib", RLIMIT_FSIZE, limits.file_mib, 20},
    };
    std::vector<ResourceLimit> set;
    for (const LimitSetting& setting : settings) {
        if (!setting.value) continue;
        rlimit service{};
        if (::getrlimit(setting.resource, &service) != 0) service.rlim_max = RLIM_INFINITY;
        const rlim_t value = static_cast<rlim_t>(*setting.value) << setting.shift;
        if (service.rlim_max != RLIM_INFINITY && value > service.rlim_max)
            return std::unexpected(job_setting_path(job, "limits." + std::string(setting.key)) + ": " +
                                   std::to_string(*setting.value) + " is above the service's hard limit of " +
                                   std::to_string(service.rlim_max >> setting.shift));
        rlim_t hard = value;
        if (setting.resource == RLIMIT_CPU && (service.rlim_max == RLIM_INFINITY || value < service.rlim_max))
            hard = value + 1;
        set.push_back({setting.resource, rlimit{value, hard}});
    }
    return set;
}

}  // namespace

std::expected<JobLaunch, std::string> settle_job_launch(const std::string& job, const JobSettings& settings) {
    JobLaunch launch;
    std::optional<AccountVariables> job_account;
    if (settings.user) {
        auto account = find_user(*settings.user);
        if (!account) return std::unexpected(job_setting_path(job, "user") + ": " + account.error());
        auto identity = identity_of(job, settings, *account);
        if (!identity) return std::unexpected(identity.error());
        launch.settings.identity = std::move(*identity);
        job_account = variables_of(*account);
    }
    launch.settings.directory = settings.directory;
    auto limits = resource_limits(job, settings.limits);
    if (!limits) return std::unexpected(limits.error());
    launch.settings.limits = std::move(*limits);

    if (settings.user || !settings.inherit_environment || !settings.environment.empty()) {
        const auto service = service_account();
        launch.environment.emplace(job_environment(settings, service_environment_for_jobs().entries(), job_account,
                                                   service ? std::optional(variables_of(*service)) : std::nullopt));
    }
    return launch;
}

}  // namespace jobhook
