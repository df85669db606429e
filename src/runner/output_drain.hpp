#pragma once
// Reading a child's standard output and standard error at the same time, to the end of both, so the
// child never waits on a full pipe whatever it writes to either.
#include <string>

#include "text/byte_buffer.hpp"
#include "runner/error_capture.hpp"

namespace jobhook {

struct DrainResult {
    // Growing the output capture ran out of memory: the capture was freed and the rest of the
    // output read and dropped.
    bool output_dropped = false;
    // Why the streams could not be read to their end ("read: ..."); empty when they were.
    std::string failure;
};

// Reads standard output whole into output, straight into its free space, and standard error into
// errors, until both pipes reach their end or reading fails.
DrainResult drain_outputs(int stdout_fd, int stderr_fd, ByteBuffer& output, ErrorCapture& errors);

}  // namespace jobhook
