#pragma once
// Reading a child's standard output and standard error at the same time, to the end of both, so the
// child never waits on a full pipe whatever it writes to either.
#include <atomic>
#include <cstddef>
#include <string>

#include "text/byte_buffer.hpp"
#include "runner/error_capture.hpp"

namespace jobhook {

// The most of standard output a line holds once `applies` is set (by its run's early reply, after
// which nobody reads the whole output): its first and last halves of `limit`.
struct OutputCap {
    const std::atomic<bool>* applies = nullptr;
    std::size_t limit = 0;
};

// Once the cap applies, cuts `output` to the first and last halves of the limit when it has grown
// past the limit by half again, or, `closing`, past the limit at all; adds what it cut to
// `left_out`. Closing, it puts the note of all that was left out between the two halves.
void apply_output_cap(ByteBuffer& output, const OutputCap& cap, std::size_t& left_out, bool closing);

struct DrainResult {
    // Growing the output capture ran out of memory: the capture was freed and the rest of the
    // output read and dropped.
    bool output_dropped = false;
    // Why the streams could not be read to their end ("read: ..."); empty when they were.
    std::string failure;
    // Bytes of standard output cut out by the cap so far.
    std::size_t left_out = 0;
};

// Reads standard output whole into output, straight into its free space, and standard error into
// errors, a step at a time, for a caller that watches the clock as well.
class OutputDrain {
public:
    OutputDrain(int stdout_fd, int stderr_fd, ByteBuffer& output, ErrorCapture& errors, const OutputCap* cap = nullptr);

    // Both pipes have reached their end, or reading failed.
    bool finished() const;
    // Waits up to timeout_ms (-1: without limit) for either pipe, or for `also` (a descriptor that is
    // only watched; -1 for none), and reads what is ready.
    void step(int timeout_ms, int also = -1);
    const DrainResult& result() const { return result_; }

private:
    void read_output();
    void read_errors();

    int stdout_fd_;
    int stderr_fd_;
    ByteBuffer& output_;
    ErrorCapture& errors_;
    const OutputCap* cap_;
    DrainResult result_;
};

// Reads until both pipes reach their end or reading fails.
DrainResult drain_outputs(int stdout_fd, int stderr_fd, ByteBuffer& output, ErrorCapture& errors,
                          const OutputCap* cap = nullptr);

}  // namespace jobhook
