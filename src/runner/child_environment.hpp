#pragma once
// The environment a job's lines start with when it is not exactly the service's own: the service's
// environment with some variables taken out and others set.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jobhook {

class ChildEnvironment {
public:
    // Takes every variable named in `unset` out of the service's environment, then adds `set`, each
    // entry "NAME=value".
    ChildEnvironment(std::span<const std::string_view> unset, std::vector<std::string> set);
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // The null-terminated array exec takes; valid while this lives.
    char* const* envp() const { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace jobhook
