#pragma once
// Looking at a process group from outside: the processes of a stopped line are not all children
// of the service, so their end cannot be waited for, only seen.
#include <sys/types.h>

namespace jobhook {

// Whether any process of the group is still running. One that has ended but is not reaped yet does
// not count: an orphan's new parent may take its time to reap it.
bool process_group_running(pid_t group);

}  // namespace jobhook
