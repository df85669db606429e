#include "runner/program_lookup.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runner/errno_text.hpp"

namespace jobhook {
namespace {

// Whether the file can be started: it exists, is not a directory and the effective user and group
// may execute it. The error describes the first test that fails.
std::expected<void, std::string> check_executable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno_text(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(errno_text(EISDIR));
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) return {};
    const int error = errno;
    // Some systems cannot answer for the effective ids; the mode bits decide there.
    const bool unanswered = error == EINVAL || error == ENOSYS || error == EPERM || error == ENOTSUP;
    if (unanswered && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return {};
    return std::unexpected(errno_text(unanswered ? EACCES : error));
}

std::string with_name(std::string_view name, std::string_view reason) {
    std::string text(name);
    text += ": ";
    text += reason;
    return text;
}

}  // namespace

std::expected<std::string, std::string> find_program(std::string_view name, const char* path_variable,
                                                    std::string_view directory) {
    if (name.empty()) return std::unexpected("empty program name");
    if (name == "." || name == "..") return std::unexpected(with_name(name, "not a program name"));

    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        const std::string seen_from = name.front() == '/' || directory.empty() ? path : std::string(directory) + "/" + path;
        if (auto checked = check_executable(seen_from); !checked)
            return std::unexpected(with_name(name, checked.error()));
        return path;
    }

    std::string_view entries = path_variable == nullptr ? "" : path_variable;
    if (entries.empty()) return std::unexpected(with_name(name, "executable file not found in PATH"));
    while (true) {
        const auto colon = entries.find(':');
        const std::string_view entry = entries.substr(0, colon);
        std::string candidate(entry.empty() ? std::string_view(".") : entry);
        candidate += '/';
        candidate += name;
        if (check_executable(candidate)) {
            // The current directory of a service is nothing a configured command should depend on.
            if (candidate.front() != '/')
                return std::unexpected(with_name(name, "first found through a relative PATH entry, as " + candidate));
            return candidate;
        }
        if (colon == std::string_view::npos) break;
        entries.remove_prefix(colon + 1);
    }
    return std::unexpected(with_name(name, "executable file not found in PATH"));
}

}  // namespace jobhook
