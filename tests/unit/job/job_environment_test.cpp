/*
 * Checks how job_environment puts together the NAME=value entries a job gets from its settings,
 * the service's own entries and the account variables of the job's user and of the service. A
 * table of cases goes through one loop, and a last call covers a service without LANG. Where names
 * collide, the user's account variables win over inherited ones, and the settings' environment
 * wins over both.
 */
#include "job/job_environment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jobhook {
namespace {

using Entries = std::vector<std::string>;

TEST(JobEnvironment, BuiltFromTheSettings) {
    // The expected lists compare in order as well. A replaced entry leaves its old place and the
    // new one goes to the end: with user www-data, HOME=/root drops out of second place and
    // HOME=/var/www follows A=old.
    const Entries service = {"PATH=/usr/bin", "HOME=/root", "LANG=C.UTF-8", "JOBHOOK_REF=stale", "SECRET=s", "A=old"};
    const AccountVariables www{"/var/www", "www-data"};
    const AccountVariables root{"/root", "root"};
    const struct {
        std::string what;
        JobSettings settings;
        // Set in exactly the cases whose settings name a user.
        std::optional<AccountVariables> job_account;
        // Missing in one case: HOME then comes from the service's own entries, which hold neither
        // USER nor LOGNAME, so the job gets neither.
        std::optional<AccountVariables> service_account;
        Entries expected;
    } cases[] = {
        {"inherited as it is", {}, std::nullopt, root, service},
        {"push variables' names are not inherited", {.push_variables = true}, std::nullopt, root,
         {"PATH=/usr/bin", "HOME=/root", "LANG=C.UTF-8", "SECRET=s", "A=old"}},
        {"the user's variables over the inherited ones", {.user = "www-data"}, www, root,
         {"PATH=/usr/bin", "LANG=C.UTF-8", "JOBHOOK_REF=stale", "SECRET=s", "A=old", "HOME=/var/www", "USER=www-data",
          "LOGNAME=www-data"}},
        {"environment over the inherited and the user's", {.user = "www-data", .environment = {{"A", "new"}, {"HOME", "/h"}}},
         www, root,
         {"PATH=/usr/bin", "LANG=C.UTF-8", "JOBHOOK_REF=stale", "SECRET=s", "USER=www-data", "LOGNAME=www-data", "A=new",
          "HOME=/h"}},
        {"not inherited: the service's account", {.inherit_environment = false}, std::nullopt, root,
         {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/root", "USER=root", "LOGNAME=root", "LANG=C.UTF-8"}},
        {"not inherited: the user's account", {.user = "www-data", .inherit_environment = false}, www, root,
         {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/var/www", "USER=www-data", "LOGNAME=www-data", "LANG=C.UTF-8"}},
        {"not inherited, no account entry: the service's own variables", {.inherit_environment = false}, std::nullopt,
         std::nullopt, {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/root", "LANG=C.UTF-8"}},
        {"not inherited, then environment", {.environment = {{"PATH", "/opt/bin"}, {"Z", ""}}, .inherit_environment = false},
         std::nullopt, root,
         {"HOME=/root", "USER=root", "LOGNAME=root", "LANG=C.UTF-8", "PATH=/opt/bin", "Z="}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(job_environment(c.settings, service, c.job_account, c.service_account), c.expected) << c.what;
    // No LANG to pass on.
    EXPECT_EQ(job_environment({.inherit_environment = false}, Entries{"X=1"}, std::nullopt, root),
              (Entries{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/root", "USER=root", "LOGNAME=root"}));
}

}  // namespace
}  // namespace jobhook
