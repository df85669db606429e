#include "runner/process_group.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "os/unique_fd.hpp"

namespace jobhook {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The state and process group from /proc/PID/stat: "PID (COMM) STATE PPID PGRP ...", where COMM
// may hold anything, parentheses included, so the fields are counted from its last ")".
bool running_in_group(std::string_view pid, pid_t group) {
    const std::string path = "/proc/" + std::string(pid) + "/stat";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char text[1024];
    const ssize_t size = ::read(fd.get(), text, sizeof text - 1);
    if (size <= 0) return false;
    const std::string_view stat(text, static_cast<std::size_t>(size));
    const auto end_of_name = stat.rfind(") ");
    if (end_of_name == std::string_view::npos || end_of_name + 3 >= stat.size()) return false;
    const char state = stat[end_of_name + 2];
    if (state == 'Z' || state == 'X') return false;
    const std::string rest(stat.substr(end_of_name + 4));
    char* after_parent = nullptr;
    std::strtol(rest.c_str(), &after_parent, 10);
    return std::strtol(after_parent, nullptr, 10) == group;
}

}  // namespace

bool process_group_running(pid_t group) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc) return true;  // cannot tell: taken as running, so the group gets SIGKILL in the end
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
        if (running_in_group(name, group)) return true;
    }
    return false;
}

}  // namespace jobhook
