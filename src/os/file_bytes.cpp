/*
 * Reads a whole file into a string, byte for byte, or returns the failed step with its errno.
 */
#include "os/file_bytes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/unique_fd.hpp"

namespace jobhook {

std::expected<std::string, FileFault> read_file_bytes(const char* path) {
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(FileFault{"open", errno});
    std::string text;
    char chunk[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        // A signal before any data arrived is no failure, so the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        // What was read so far is dropped; the caller never gets part of a file.
        if (n < 0) return std::unexpected(FileFault{"read", errno});
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace jobhook
