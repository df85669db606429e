#include "startup/descriptor_limit.hpp"

#include "runner/child_process.hpp"

namespace jobhook {

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    const rlim_t started_with = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // Nothing to be done when it cannot be raised: the service serves with what it has.
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) set_children_descriptor_limit(started_with);
}

}  // namespace jobhook
