#pragma once
// One started child of the command runner, owning its process and the read ends of its two output
// pipes. Started with vfork and exec (never a plain fork, never a shell) so that it is safe in the
// threaded service; whoever holds it is sure the child is reaped, on every path.
#include <expected>
#include <string>
#include <sys/types.h>
#include <vector>

namespace jobhook {

// An open file descriptor, closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

class ChildProcess {
public:
    // Starts the file at path with argv (argv[0] as given, not the path), standard input from
    // /dev/null, standard output and standard error each into a pipe of its own, the service's
    // working directory and environment, no other descriptor of the service, every signal at its
    // default action and none blocked, in the service's process group. The error says why it could
    // not be started ("<path>: exec format error").
    static std::expected<ChildProcess, std::string> start(const std::string& path,
                                                          const std::vector<std::string>& argv);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Reaps the child if wait() has not: closes the pipes first, so a child blocked on a full pipe
    // gets an error instead of waiting for us forever.
    ~ChildProcess();

    int stdout_fd() const { return stdout_.get(); }
    int stderr_fd() const { return stderr_.get(); }

    // Closes the pipes and waits for the child to end. Returns its wait status, or the errno of a
    // failed wait.
    std::expected<int, int> wait();

private:
    ChildProcess(pid_t pid, UniqueFd stdout_read, UniqueFd stderr_read);

    pid_t pid_ = -1;  // -1 once reaped
    UniqueFd stdout_;
    UniqueFd stderr_;
};

}  // namespace jobhook
