/*
 * Builds the NAME=value entries that a job's lines start with, in layers: a base, either the
 * service's own entries or a plain PATH, then the account's variables, then those the job's
 * settings name.
 */
#include "job/job_environment.hpp"

#include "job/push_variables.hpp"
#include "runner/child_environment.hpp"

namespace jobhook {
namespace {

std::vector<std::string> account_entries(const AccountVariables& account) {
    return {"HOME=" + account.home, "USER=" + account.user, "LOGNAME=" + account.user};
}

// The service's own entries of these names, in this order, where it has them.
std::vector<std::string> entries_named(std::span<const std::string> entries,
                                       std::initializer_list<std::string_view> names) {
    // Names lead the search, so the result follows their order; a name the service lacks adds
    // nothing.
    std::vector<std::string> found;
    for (std::string_view name : names)
        for (const std::string& entry : entries)
            if (variable_name_of(entry) == name) found.push_back(entry);
    return found;
}

}  // namespace

std::vector<std::string> job_environment(const JobSettings& settings, std::span<const std::string> service_entries,
                                         const std::optional<AccountVariables>& job_account,
                                         const std::optional<AccountVariables>& service_account) {
    std::vector<std::string> entries;
    if (settings.inherit_environment) {
        // Push variables the service itself was started with are dropped, so a job cannot take
        // them for those of its own push; share_of_run counts on this and does not strip them
        // again.
        entries = settings.push_variables ? without_variables(service_entries, kPushVariableNames)
                                          : std::vector<std::string>(service_entries.begin(), service_entries.end());
        if (job_account) entries = with_variables(std::move(entries), account_entries(*job_account));
    } else {
        entries.push_back("PATH=" + std::string(kPlainPath));
        // HOME, USER and LOGNAME come from the job's account, else the service's account, else
        // whatever the service has in its own environment.
        const std::optional<AccountVariables>& account = job_account ? job_account : service_account;
        entries = with_variables(std::move(entries), account ? account_entries(*account)
                                                             : entries_named(service_entries, {"HOME", "USER", "LOGNAME"}));
        entries = with_variables(std::move(entries), entries_named(service_entries, {"LANG"}));
    }
    // The settings' entries go in last, after the base and account variables they may need to
    // override.
    std::vector<std::string> set;
    for (const EnvironmentEntry& entry : settings.environment) set.push_back(entry.name + "=" + entry.value);
    return with_variables(std::move(entries), std::move(set));
}

}  // namespace jobhook
