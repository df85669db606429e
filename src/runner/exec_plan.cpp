#include "runner/exec_plan.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "runner/errno_text.hpp"

namespace jobhook {
namespace {

// The kernel's own layout of a signal action (x86-64 and the other 64-bit ports).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

long system_call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0)
    __attribute__((no_sanitize("address", "thread", "undefined")));
long system_call(long number, long a, long b, long c, long d, long e) {
    return ::syscall(number, a, b, c, d, e);
}

// Gives the child's descriptor `from` the number `to`, without close-on-exec; the errno of a
// failure, or 0. A pipe that already has the wanted number keeps it, but loses the flag.
__attribute__((no_sanitize("address", "thread", "undefined"))) long move_descriptor(int from, int to) {
    long done = from == to ? system_call(SYS_fcntl, from, F_SETFD, 0) : system_call(SYS_dup2, from, to);
    return done < 0 ? errno : 0;
}

// The job's limits, account and directory, in the child (so system calls only, as below). The
// limits come first, so that the process count is checked against the job's limit when the user
// changes; the groups before the user, which gives up the right to change them; the directory
// last, entered with the job's own rights. The errno of the step that failed (in `failure`), or 0.
__attribute__((no_sanitize("address", "thread", "undefined"))) long take_job_settings(const ExecPlan& plan,
                                                                                    StartFailure& failure) {
    for (std::size_t i = 0; i < plan.limit_count; ++i) {
        const ResourceLimit& limit = plan.limits[i];
        if (system_call(SYS_prlimit64, 0, limit.resource, reinterpret_cast<long>(&limit.value), 0) < 0) {
            failure = {StartStep::resource_limit, 0, static_cast<int>(i)};
            return errno;
        }
    }
    // Ambient capabilities would pass through exec and outlive a change of user: a service given
    // CAP_SETUID and CAP_SETGID to start jobs as other users hands them to no line, with or
    // without a user of its own. A kernel without them (EINVAL) has none to pass.
    if (system_call(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) < 0 && errno != EINVAL)
        return failure.step = StartStep::capabilities, errno;
    if (plan.identity != nullptr) {
        const Identity& id = *plan.identity;
        if (system_call(SYS_setgroups, static_cast<long>(plan.group_count), reinterpret_cast<long>(plan.groups)) < 0)
            return failure.step = StartStep::setgroups, errno;
        if (system_call(SYS_setresgid, id.gid, id.gid, id.gid) < 0) return failure.step = StartStep::setgid, errno;
        if (system_call(SYS_setresuid, id.uid, id.uid, id.uid) < 0) return failure.step = StartStep::setuid, errno;
        // A service that is not root keeps the capabilities it was given across a change of user:
        // all of them go, so that no line can take the service's rights back.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2]{};
        if (system_call(SYS_capset, reinterpret_cast<long>(&header), reinterpret_cast<long>(none)) < 0)
            return failure.step = StartStep::capabilities, errno;
    }
    if (plan.directory != nullptr && system_call(SYS_chdir, reinterpret_cast<long>(plan.directory)) < 0)
        return failure.step = StartStep::chdir, errno;
    return 0;
}

// Runs in the child, on the parent's stack and in its memory while the parent waits for the exec,
// so it makes system calls only: nothing that allocates, takes a lock, or goes through the
// sanitizers' interceptors. The service ignores SIGPIPE and its threads may block signals; the
// child starts from every signal at its default and none blocked, as from a login shell. The HTTP
// server's sockets are not close-on-exec, so every descriptor above standard error is closed, but
// for the report pipe, which exec closes itself.
[[noreturn]] __attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void become_program(
    const ExecPlan& plan) {
    const KernelSigaction default_action{};
    for (long signal = 1; signal < 65; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            system_call(SYS_rt_sigaction, signal, reinterpret_cast<long>(&default_action), 0, sizeof(unsigned long));
    const unsigned long no_signals = 0;
    system_call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&no_signals), 0, sizeof(unsigned long));

    StartFailure failure;
    long error = 0;
    if (plan.own_group && system_call(SYS_setpgid, 0, 0) < 0) error = errno;
    long null = error != 0 ? -1 : system_call(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDONLY);
    if (error == 0 && null < 0) error = errno;
    if (error == 0 && null != 0) {
        system_call(SYS_dup2, null, 0);
        system_call(SYS_close, null);
    }
    if (error == 0) error = move_descriptor(plan.stdout_fd, 1);
    if (error == 0) error = move_descriptor(plan.stderr_fd, 2);
    if (error == 0) {
        system_call(SYS_close_range, 3, plan.report_fd - 1, 0);
        system_call(SYS_close_range, plan.report_fd + 1, ~0U, 0);
        // Last, once the descriptors above the limit are closed (the report pipe's may be one).
        if (plan.descriptor_limit != nullptr)
            system_call(SYS_prlimit64, 0, RLIMIT_NOFILE, reinterpret_cast<long>(plan.descriptor_limit), 0);
        error = take_job_settings(plan, failure);
    }
    if (error == 0) {
        system_call(SYS_execve, reinterpret_cast<long>(plan.path), reinterpret_cast<long>(plan.argv),
                    reinterpret_cast<long>(plan.envp));
        error = errno;
        failure.step = StartStep::exec;
    }
    failure.error = static_cast<int>(error);
    system_call(SYS_write, plan.report_fd, reinterpret_cast<long>(&failure), sizeof failure);
    system_call(SYS_exit_group, 127);
    __builtin_unreachable();
}

}  // namespace

// vfork, rather than posix_spawn: the child borrows the parent's stack instead of one mapped and
// unmapped per start, whose unmapping interrupts every other core running a thread of the service.
// All signals stay blocked from before the vfork until the child has reset them, so that no
// handler of the service ever runs in the child.
pid_t start_program(const ExecPlan& plan) {
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    pid_t pid = ::vfork();
    if (pid == 0) become_program(plan);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return pid;
}

// Why the child could not become its program, or none once it did (the report pipe then reaches
// its end, as exec closed the child's end).
std::optional<StartFailure> start_failure(int report_read) {
    StartFailure failure;
    while (true) {
        ssize_t n = ::read(report_read, &failure, sizeof failure);
        if (n < 0 && errno == EINTR) continue;
        if (n != sizeof failure) return std::nullopt;
        return failure;
    }
}

namespace {

const char* resource_name(int resource) {
    switch (resource) {
        case RLIMIT_AS: return "RLIMIT_AS";
        case RLIMIT_NOFILE: return "RLIMIT_NOFILE";
        case RLIMIT_NPROC: return "RLIMIT_NPROC";
        case RLIMIT_CPU: return "RLIMIT_CPU";
        case RLIMIT_FSIZE: return "RLIMIT_FSIZE";
        default: return "a resource limit";
    }
}

}  // namespace

// "<path>: exec format error" for the program itself, as ever; the job's settings name their
// step in the system's own words ("setuid 33: Operation not permitted").
std::string failure_text(const StartFailure& failure, const std::string& path, const ExecPlan& plan) {
    const std::string reason = system_error_text(failure.error);
    switch (failure.step) {
        case StartStep::exec: return path + ": " + errno_text(failure.error);
        case StartStep::resource_limit:
            return std::string("setrlimit ") +
                   resource_name(failure.limit >= 0 && static_cast<std::size_t>(failure.limit) < plan.limit_count
                                     ? plan.limits[failure.limit].resource
                                     : -1) +
                   ": " + reason;
        case StartStep::setgroups: return "setgroups: " + reason;
        case StartStep::setgid: return "setgid " + std::to_string(plan.identity->gid) + ": " + reason;
        case StartStep::setuid: return "setuid " + std::to_string(plan.identity->uid) + ": " + reason;
        case StartStep::capabilities: return "capabilities: " + reason;
        case StartStep::chdir: return "chdir " + std::string(plan.directory) + ": " + reason;
    }
    return path + ": " + reason;
}

}  // namespace jobhook
