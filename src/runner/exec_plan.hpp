#pragma once
// Starting a child's program: what the child does between vfork and exec, prepared by the parent
// so that the child itself makes system calls only, and how a failed start is told back.
#include <cstddef>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

#include "runner/launch_settings.hpp"

namespace jobhook {

// What the child does between vfork and exec, all prepared by the parent.
struct ExecPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    int stdout_fd;
    int stderr_fd;
    int report_fd;  // gets the StartFailure of a failed start; closes on exec
    bool own_group;  // lead a process group of its own
    const rlimit* descriptor_limit;  // set before exec; none to keep the service's
    const ResourceLimit* limits;  // the job's own, set after the descriptor limit
    std::size_t limit_count;
    const Identity* identity;  // none to keep the service's ids
    const gid_t* groups;
    std::size_t group_count;
    const char* directory;  // none to stay in the service's
};

// The step at which a child could not become its program.
enum class StartStep : int { exec, resource_limit, setgroups, setgid, setuid, capabilities, chdir };

struct StartFailure {
    StartStep step = StartStep::exec;
    int error = 0;
    int limit = 0;  // for resource_limit: which of plan.limits
};

// Starts the plan's program in a child and returns its process id (-1 with errno when there is
// none); the parent runs on once the child has exec'd or failed.
pid_t start_program(const ExecPlan& plan);

// Why the child could not become its program, or none once it did: read from the report pipe's
// read end.
std::optional<StartFailure> start_failure(int report_read);

// The reason a line cannot start: "<path>: exec format error", "setuid 33: Operation not permitted".
std::string failure_text(const StartFailure& failure, const std::string& path, const ExecPlan& plan);

}  // namespace jobhook
