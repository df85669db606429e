#pragma once
// The system's accounts, as a job's lines may run as one of them, and whether the service may
// start a process as another.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace jobhook {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;  // its primary group
    std::string name;
    std::string home;
};

// The user of that name or, failing that, of that number; the error is "no user \"wwwdata\"".
std::expected<Account, std::string> find_user(std::string_view name_or_number);

// The group of that name or, failing that, of that number; the error is "no group \"dockr\"".
std::expected<gid_t, std::string> find_group(std::string_view name_or_number);

// The groups the account is a member of, with `gid`, as initgroups gives them.
std::vector<gid_t> groups_of(const Account& account, gid_t gid);

// The account the service runs as (its effective user), when the system has an entry for it.
std::optional<Account> service_account();

// The service's user name, or its number when it has no entry.
std::string service_user_text();

// Whether the service may change the user and groups of a process it starts: it holds CAP_SETUID
// and CAP_SETGID, as root does.
bool may_switch_accounts();

}  // namespace jobhook
