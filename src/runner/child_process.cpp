#include "runner/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "runner/errno_text.hpp"
#include "runner/exec_plan.hpp"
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
