#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "errno_text.hpp"

extern char** environ;

namespace jobhook {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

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

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// The service ignores SIGPIPE and its threads may block signals; a child must start from the
// defaults, as it would from a login shell.
int set_default_signals(posix_spawnattr_t* attributes) {
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    if (int error = ::posix_spawnattr_setsigdefault(attributes, &all)) return error;
    if (int error = ::posix_spawnattr_setsigmask(attributes, &none)) return error;
    return ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

int set_descriptors(posix_spawn_file_actions_t* actions, int stdout_fd, int stderr_fd) {
    if (int error = ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0)) return error;
    if (int error = ::posix_spawn_file_actions_adddup2(actions, stdout_fd, 1)) return error;
    if (int error = ::posix_spawn_file_actions_adddup2(actions, stderr_fd, 2)) return error;
    // The HTTP server's sockets are not close-on-exec: a child holding a client connection or the
    // listener would keep them open after the service let them go.
    return ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::string& path,
                                                             const std::vector<std::string>& argv) {
    auto out = make_pipe();
    if (!out) return std::unexpected("pipe: " + errno_text(out.error()));
    auto err = make_pipe();
    if (!err) return std::unexpected("pipe: " + errno_text(err.error()));

    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& word : argv) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);

    SpawnActions actions;
    SpawnAttributes attributes;
    int error = set_descriptors(actions.get(), out->write_end.get(), err->write_end.get());
    if (error == 0) error = set_default_signals(attributes.get());
    if (error != 0) return std::unexpected("posix_spawn: " + errno_text(error));

    pid_t pid = -1;
    error = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), arguments.data(), environ);
    // Only the child may hold the write ends, or the pipes would never reach their end.
    out->write_end.reset();
    err->write_end.reset();
    if (error != 0) return std::unexpected(path + ": " + errno_text(error));
    return ChildProcess(pid, std::move(out->read_end), std::move(err->read_end));
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd stdout_read, UniqueFd stderr_read)
    : pid_(pid), stdout_(std::move(stdout_read)), stderr_(std::move(stderr_read)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {}

ChildProcess::~ChildProcess() { (void)wait(); }

std::expected<int, int> ChildProcess::wait() {
    stdout_.reset();
    stderr_.reset();
    if (pid_ < 0) return std::unexpected(ECHILD);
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

}  // namespace jobhook
