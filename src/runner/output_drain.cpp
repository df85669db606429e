#include "runner/output_drain.hpp"

#include <cerrno>
#include <new>
#include <poll.h>
#include <unistd.h>

#include "runner/errno_text.hpp"

namespace jobhook {
namespace {

// One pipe's worth: a child writing fast fills a pipe between two polls.
constexpr std::size_t kReadSize = 65536;

// The end of the stream gives 0, an interrupted read is tried again, a failure gives -1.
ssize_t read_some(int fd, char* into, std::size_t size) {
    while (true) {
        const ssize_t count = ::read(fd, into, size);
        if (count >= 0 || errno != EINTR) return count;
    }
}

}  // namespace

DrainResult drain_outputs(int stdout_fd, int stderr_fd, ByteBuffer& output, ErrorCapture& errors) {
    DrainResult result;
    pollfd streams[2] = {{stdout_fd, POLLIN, 0}, {stderr_fd, POLLIN, 0}};
    char discard[16384];
    // poll skips an entry whose fd is negative: that is how a stream at its end leaves the loop.
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        if (::poll(streams, 2, -1) < 0) {
            if (errno == EINTR) continue;
            result.failure = "poll: " + errno_text(errno);
            return result;
        }
        if (streams[0].fd >= 0 && streams[0].revents != 0) {
            char* into = discard;
            std::size_t room = sizeof discard;
            if (!result.output_dropped) {
                try {
                    into = output.reserve_tail(kReadSize);
                    room = kReadSize;
                } catch (const std::bad_alloc&) {
                    // Keep reading so the child can finish; the caller reports the lack of memory.
                    output.clear();
                    result.output_dropped = true;
                }
            }
            const ssize_t count = read_some(streams[0].fd, into, room);
            if (count < 0) {
                result.failure = "read standard output: " + errno_text(errno);
                return result;
            }
            if (count == 0) streams[0].fd = -1;
            if (into != discard) output.grow_by(static_cast<std::size_t>(count));
        }
        if (streams[1].fd >= 0 && streams[1].revents != 0) {
            const std::span<char> space = errors.writable();
            const ssize_t count = read_some(streams[1].fd, space.data(), space.size());
            if (count < 0) {
                result.failure = "read standard error: " + errno_text(errno);
                return result;
            }
            if (count == 0) streams[1].fd = -1;
            errors.commit(static_cast<std::size_t>(count));
        }
    }
    return result;
}

}  // namespace jobhook
