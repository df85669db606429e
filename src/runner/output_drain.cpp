#include "runner/output_drain.hpp"

#include <cerrno>
#include <new>
#include <poll.h>
#include <unistd.h>

#include "os/errno_text.hpp"
#include "text/left_out_note.hpp"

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

void apply_output_cap(ByteBuffer& output, const OutputCap& cap, std::size_t& left_out, bool closing) {
    if (!cap.applies || !cap.applies->load(std::memory_order_relaxed)) return;
    const std::size_t half = cap.limit / 2;
    // Cut only once half the limit again has come: each cut moves a half, so the copying stays
    // within the output's own size.
    if (output.size() > (closing ? cap.limit : cap.limit + half)) {
        left_out += output.size() - 2 * half;
        output.replace_middle(half, half, {});
    }
    if (closing && left_out > 0) output.replace_middle(half, output.size() - half, left_out_note(left_out));
}

OutputDrain::OutputDrain(int stdout_fd, int stderr_fd, ByteBuffer& output, ErrorCapture& errors, const OutputCap* cap)
    : stdout_fd_(stdout_fd), stderr_fd_(stderr_fd), output_(output), errors_(errors), cap_(cap) {}

bool OutputDrain::finished() const {
    return (stdout_fd_ < 0 && stderr_fd_ < 0) || !result_.failure.empty();
}

void OutputDrain::step(int timeout_ms, int also) {
    // poll skips an entry whose fd is negative: that is how a stream at its end drops out.
    pollfd watched[3] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}, {also, POLLIN, 0}};
    if (::poll(watched, 3, timeout_ms) < 0) {
        if (errno != EINTR) result_.failure = "poll: " + errno_text(errno);
        return;
    }
    if (stdout_fd_ >= 0 && watched[0].revents != 0) read_output();
    if (result_.failure.empty() && stderr_fd_ >= 0 && watched[1].revents != 0) read_errors();
}

void OutputDrain::read_output() {
    char discard[16384];
    char* into = discard;
    std::size_t room = sizeof discard;
    if (!result_.output_dropped) {
        try {
            into = output_.reserve_tail(kReadSize);
            room = kReadSize;
        } catch (const std::bad_alloc&) {
            // Keep reading so the child can finish; the caller reports the lack of memory.
            output_.clear();
            result_.output_dropped = true;
        }
    }
    const ssize_t count = read_some(stdout_fd_, into, room);
    if (count < 0) {
        result_.failure = "read standard output: " + errno_text(errno);
        return;
    }
    if (count == 0) stdout_fd_ = -1;
    if (into != discard) output_.grow_by(static_cast<std::size_t>(count));
    if (cap_) apply_output_cap(output_, *cap_, result_.left_out, false);
}

void OutputDrain::read_errors() {
    const std::span<char> space = errors_.writable();
    const ssize_t count = read_some(stderr_fd_, space.data(), space.size());
    if (count < 0) {
        result_.failure = "read standard error: " + errno_text(errno);
        return;
    }
    if (count == 0) stderr_fd_ = -1;
    errors_.commit(static_cast<std::size_t>(count));
}

DrainResult drain_outputs(int stdout_fd, int stderr_fd, ByteBuffer& output, ErrorCapture& errors,
                          const OutputCap* cap) {
    OutputDrain drain(stdout_fd, stderr_fd, output, errors, cap);
    while (!drain.finished()) drain.step(-1);
    return drain.result();
}

}  // namespace jobhook
