#pragma once
// The environment a job's lines start with: "NAME=value" entries, ready for exec.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jobhook {

// The variables by which the service manager speaks to the service: a line that had them could
// tell the manager that the service stopped or reloaded, or read the service's credentials.
inline constexpr std::array<std::string_view, 7> kServiceManagerVariables = {
    "NOTIFY_SOCKET", "LISTEN_FDS",   "LISTEN_PID",           "LISTEN_FDNAMES",
    "WATCHDOG_USEC", "WATCHDOG_PID", "CREDENTIALS_DIRECTORY",
};

class ChildEnvironment {
public:
    explicit ChildEnvironment(std::vector<std::string> entries);
    ChildEnvironment(ChildEnvironment&&) = default;  // the entries' bytes stay where they are
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // The null-terminated array exec takes; valid while this lives.
    char* const* envp() const { return pointers_.data(); }
    const std::vector<std::string>& entries() const { return entries_; }
    // The value of the variable, or nullptr when it is not set.
    const char* value(std::string_view name) const;

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// The service's own environment without the service manager's variables: what the lines of every
// job start from unless its settings say otherwise. Taken once, at the first call.
const ChildEnvironment& service_environment_for_jobs();

// The name of an entry: what comes before its first "=".
std::string_view variable_name_of(std::string_view entry);

// The entries less those whose names are in `names`.
std::vector<std::string> without_variables(std::span<const std::string> entries,
                                           std::span<const std::string_view> names);

// The entries with each of `set` in place of any entry of the same name, added at the end in
// their order.
std::vector<std::string> with_variables(std::vector<std::string> entries, std::vector<std::string> set);

}  // namespace jobhook
