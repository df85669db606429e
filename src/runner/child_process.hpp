#pragma once
// One started child of the command runner, owning its process and the read ends of its two output
// pipes. Started with vfork and exec (never a plain fork, never a shell) so that it is safe in the
// threaded service; whoever holds it is sure the child is reaped, on every path.
#include <cerrno>
#include <expected>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

#include "runner/launch_settings.hpp"
#include "runner/unique_fd.hpp"

namespace jobhook {

// The soft limit on open descriptors that every child starts with from now on, when the service
// has raised its own above it. Set before any thread starts.
void set_children_descriptor_limit(rlim_t soft);

// Which process group a child starts in.
enum class ProcessGroup {
    service,  // the service's own, as every line of a job without a time limit
    own,      // a new one led by the child, so that it can be stopped with all it started
};

class ChildProcess {
public:
    // Starts the file at path with argv (argv[0] as given, not the path), standard input from
    // /dev/null, standard output and standard error each into a pipe of its own, the service's
    // working directory and environment, no other descriptor of the service, every signal at its
    // default action and none blocked, in the process group chosen. The error says why it could
    // not be started ("<path>: exec format error").
    // envp, when given, replaces the service's environment. launch, when given, sets the child's
    // resource limits, then its account (with no capability left), then its working directory; a
    // step that fails is named in the error ("setuid 33: Operation not permitted").
    static std::expected<ChildProcess, std::string> start(const std::string& path,
                                                          const std::vector<std::string>& argv,
                                                          ProcessGroup group = ProcessGroup::service,
                                                          char* const* envp = nullptr,
                                                          const LaunchSettings* launch = nullptr);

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

    // Reaps the child if it has ended, without waiting; true once it is reaped. wait() then gives
    // its status without waiting.
    bool reap_if_ended();

    // A descriptor that polls readable once the child has ended (a pidfd); none where the system
    // gives none.
    UniqueFd end_watch() const;

    // For a child in its own group: sends the signal to every process of the group, the child
    // included until it is reaped. False when none is left.
    bool signal_group(int signal) const;
    // For a child in its own group: whether a process of the group still runs (process_group_running).
    bool group_running() const;
    // Sends the signal to the child itself, wherever it is now: it may have left its group. False
    // once it is reaped.
    bool signal_child(int signal) const;

    // For a child that has been sent SIGKILL: it is reaped on a thread of its own from now on, so
    // that nothing waits for it should the system not end it at once. wait() then has nothing to
    // give.
    void reap_in_background();

private:
    ChildProcess(pid_t pid, bool group_leader, UniqueFd stdout_read, UniqueFd stderr_read);

    pid_t pid_ = -1;  // -1 once reaped
    pid_t group_ = -1;  // the child's own process group, -1 when it is the service's
    std::expected<int, int> status_ = std::unexpected(ECHILD);  // once reaped by reap_if_ended
    UniqueFd stdout_;
    UniqueFd stderr_;
};

}  // namespace jobhook
