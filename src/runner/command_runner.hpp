#pragma once
// The command runner: runs one command line of a job as a child process, without a shell, and
// returns its success flag and command report.
#include <string_view>

#include "text/byte_buffer.hpp"

namespace jobhook {

struct CommandResult {
    bool ok = false;    // the child ran and exited with status 0
    ByteBuffer output;  // the command report; always ends with a line feed
};

// Splits the line at every space, finds the program, runs it with stdin from /dev/null and both
// output streams captured, waits for it and for both streams to close, and builds the report.
// Blocks the calling thread for the whole run. Throws std::bad_alloc, after the child has been
// reaped, when its standard output outgrows the memory available.
CommandResult perform_command(std::string_view command);

}  // namespace jobhook
