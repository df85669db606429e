#include "runner/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <utility>

#include "runner/errno_text.hpp"
#include "runner/process_group.hpp"

extern char** environ;

namespace jobhook {

namespace {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Both ends close on exec, so that a child started meanwhile by another request's thread does not
// keep this pipe open.
std::expected<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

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
    if (plan.identity != nullptr) {
        const Identity& id = *plan.identity;
        // Ambient capabilities would outlive the change of user and pass through exec; a kernel
        // without them (EINVAL) has none to pass.
        if (system_call(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) < 0 && errno != EINVAL)
            return failure.step = StartStep::capabilities, errno;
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

// Set once, before any thread starts; read by every start.
bool children_limit_set = false;
rlimit children_limit{};

}  // namespace

void set_children_descriptor_limit(rlim_t soft) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    children_limit = rlimit{soft, limit.rlim_max};
    children_limit_set = true;
}

std::expected<ChildProcess, std::string> ChildProcess::start(const std::string& path,
                                                             const std::vector<std::string>& argv,
                                                             ProcessGroup group, char* const* envp,
                                                             const LaunchSettings* launch) {
    auto out = make_pipe();
    if (!out) return std::unexpected("pipe: " + errno_text(out.error()));
    auto err = make_pipe();
    if (!err) return std::unexpected("pipe: " + errno_text(err.error()));
    auto report = make_pipe();
    if (!report) return std::unexpected("pipe: " + errno_text(report.error()));

    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& word : argv) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);

    const ExecPlan plan{.path = path.c_str(),
                        .argv = arguments.data(),
                        .envp = envp != nullptr ? envp : environ,
                        .stdout_fd = out->write_end.get(),
                        .stderr_fd = err->write_end.get(),
                        .report_fd = report->write_end.get(),
                        .own_group = group == ProcessGroup::own,
                        .descriptor_limit = children_limit_set ? &children_limit : nullptr,
                        .limits = launch ? launch->limits.data() : nullptr,
                        .limit_count = launch ? launch->limits.size() : 0,
                        .identity = launch && launch->identity ? &*launch->identity : nullptr,
                        .groups = launch && launch->identity ? launch->identity->groups.data() : nullptr,
                        .group_count = launch && launch->identity ? launch->identity->groups.size() : 0,
                        .directory = launch && launch->directory ? launch->directory->c_str() : nullptr};
    pid_t pid = start_program(plan);
    const int vfork_error = errno;
    // Only the child may hold the write ends, or the pipes would never reach their end.
    out->write_end.reset();
    err->write_end.reset();
    report->write_end.reset();
    if (pid < 0) return std::unexpected("vfork: " + errno_text(vfork_error));
    // The parent runs on only once the child has exec'd or failed, so its group is settled by now.
    ChildProcess child(pid, group == ProcessGroup::own, std::move(out->read_end), std::move(err->read_end));
    if (auto failure = start_failure(report->read_end.get())) {
        (void)child.wait();
        return std::unexpected(failure_text(*failure, path, plan));
    }
    return child;
}

ChildProcess::ChildProcess(pid_t pid, bool group_leader, UniqueFd stdout_read, UniqueFd stderr_read)
    : pid_(pid), group_(group_leader ? pid : -1), stdout_(std::move(stdout_read)), stderr_(std::move(stderr_read)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(std::exchange(other.group_, -1)),
      status_(other.status_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess::~ChildProcess() { (void)wait(); }

std::expected<int, int> ChildProcess::wait() {
    stdout_.reset();
    stderr_.reset();
    if (pid_ < 0) return std::exchange(status_, std::unexpected(ECHILD));
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        pid_ = -1;  // not ours to wait for any more
        return std::unexpected(error);
    }
    pid_ = -1;
    return status;
}

bool ChildProcess::reap_if_ended() {
    if (pid_ < 0) return true;
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped == 0) return false;
    status_ = reaped > 0 ? std::expected<int, int>(status) : std::unexpected(errno);
    pid_ = -1;
    return true;
}

UniqueFd ChildProcess::end_watch() const {
    if (pid_ < 0) return UniqueFd();
    // The C library's own pidfd_open is declared without C linkage in the headers of glibc 2.36.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

// The group keeps its number while any process is in it; the child, until reaped, is one of them.
bool ChildProcess::signal_group(int signal) const {
    return group_ > 0 && ::kill(-group_, signal) == 0;
}

bool ChildProcess::group_running() const { return group_ > 0 && process_group_running(group_); }

// The child is not reaped yet, so its process id still names it and no other process.
bool ChildProcess::signal_child(int signal) const { return pid_ > 0 && ::kill(pid_, signal) == 0; }

void ChildProcess::reap_in_background() {
    stdout_.reset();
    stderr_.reset();
    if (pid_ < 0) return;
    std::thread([pid = std::exchange(pid_, -1)] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace jobhook
