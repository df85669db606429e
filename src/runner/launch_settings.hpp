#pragma once
// What a line of a job starts with beyond its program and arguments, settled before any line runs:
// the account it runs as, its working directory and its resource limits.
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace jobhook {

// The ids a child takes before exec, groups first. It keeps no capability.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // the supplementary groups
};

struct ResourceLimit {
    int resource = 0;  // RLIMIT_*
    rlimit value{};
};

struct LaunchSettings {
    std::optional<Identity> identity;      // none: the service's own ids
    std::optional<std::string> directory;  // none: the service's working directory
    std::vector<ResourceLimit> limits;
};

}  // namespace jobhook
