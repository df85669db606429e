#pragma once
// The environment of a job's lines, as its settings make it, before the push variables of a run.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace jobhook {

// What HOME, USER and LOGNAME say of an account.
struct AccountVariables {
    std::string home;
    std::string user;  // USER and LOGNAME alike
};

// The PATH of a job that does not inherit the service's environment.
inline constexpr std::string_view kPlainPath = "/usr/local/bin:/usr/bin:/bin";

// With `inherit_environment`: the service's entries (without the push variables' names for a job
// with `push_variables`), HOME, USER and LOGNAME of the job's account when it has `user`, then
// `environment`. Without: PATH, HOME, USER and LOGNAME of the job's account or else the service's
// (or the service's own variables when it has no account entry), LANG when the service has it,
// then `environment`. A later entry takes the place of an earlier one of the same name.
std::vector<std::string> job_environment(const JobSettings& settings, std::span<const std::string> service_entries,
                                         const std::optional<AccountVariables>& job_account,
                                         const std::optional<AccountVariables>& service_account);

}  // namespace jobhook
