/*
 * Formats local times and writes records to file descriptors. log_record collects the time prefix,
 * the values and the separators as views, and write_whole turns them into an iovec array and holds
 * the stream's mutex until the last byte is out or a write fails. Text is never copied on that
 * path, so whatever the views point to must live until the call returns.
 */
#include "log/logger.hpp"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

namespace jobhook {

namespace {

// Descriptors other than standard output and standard error share one mutex.
std::mutex& lock_for(int fd) {
    static std::mutex out_lock, err_lock, other_lock;
    if (fd == STDOUT_FILENO) return out_lock;
    if (fd == STDERR_FILENO) return err_lock;
    return other_lock;
}

}  // namespace

std::string local_time_text(std::chrono::system_clock::time_point when, const char* layout) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, layout, &local);
    // strftime returns 0 when the result and its terminator do not fit in 64 bytes; the text is
    // then empty.
    return std::string(text, n);
}

std::string log_time_prefix(std::chrono::system_clock::time_point when) {
    return local_time_text(when, "%Y/%m/%d %H:%M:%S ");
}

void write_whole(int fd, std::span<const std::string_view> pieces) {
    std::vector<iovec> vec;
    vec.reserve(pieces.size());
    for (std::string_view piece : pieces)
        if (!piece.empty()) vec.push_back({const_cast<char*>(piece.data()), piece.size()});

    std::lock_guard guard(lock_for(fd));
    std::size_t first = 0;
    while (first < vec.size()) {
        // writev refuses more than IOV_MAX entries at once, so a longer list goes out in several
        // rounds under the same lock.
        int count = static_cast<int>(std::min<std::size_t>(vec.size() - first, IOV_MAX));
        ssize_t written = ::writev(fd, vec.data() + first, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report a broken log stream
        }
        // Skips what was written in full and trims the piece cut in the middle. With pieces of 20,
        // 5 and 1 bytes and 22 written, the first is skipped and the second resumes 2 bytes in,
        // with 3 left.
        auto left = static_cast<std::size_t>(written);
        while (first < vec.size() && left >= vec[first].iov_len) left -= vec[first++].iov_len;
        if (first < vec.size()) {
            vec[first].iov_base = static_cast<char*>(vec[first].iov_base) + left;
            vec[first].iov_len -= left;
        }
    }
}

void log_record(std::initializer_list<std::string_view> values) {
    std::string prefix = log_time_prefix(std::chrono::system_clock::now());
    std::vector<std::string_view> pieces;
    pieces.reserve(values.size() * 2 + 1);
    pieces.push_back(prefix);
    bool first = true;
    for (std::string_view value : values) {
        if (!first) pieces.push_back(" ");
        pieces.push_back(value);
        first = false;
    }
    pieces.push_back("\n");
    write_whole(STDERR_FILENO, pieces);
}

}  // namespace jobhook
