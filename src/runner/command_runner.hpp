#pragma once
// The command runner: runs one command line of a job as a child process, without a shell, and
// returns its success flag and command report.
#include <atomic>
#include <string_view>

#include "runner/child_environment.hpp"
#include "runner/launch_settings.hpp"
#include "runner/output_drain.hpp"
#include "runner/time_limit.hpp"
#include "text/byte_buffer.hpp"

namespace jobhook {

struct CommandResult {
    bool ok = false;    // the child ran and exited with status 0
    ByteBuffer output;  // the command report; always ends with a line feed
};

// How a job's lines start when not as the service's: each given part replaces the default.
struct LineStart {
    // The whole environment, whose PATH finds the program; default: the service's own without
    // its service manager's variables, and the service's PATH.
    const ChildEnvironment* environment = nullptr;
    const LaunchSettings* launch = nullptr;  // default: the service's account, directory and limits
    const OutputCap* cap = nullptr;          // default: the whole standard output is held
    // Set when the line's run is cancelled: the line is stopped as one past its time limit is, and
    // its error section ends with "killed: the run was cancelled". Given, the child leads a
    // process group of its own even without a time limit.
    const std::atomic<bool>* cancel = nullptr;
};

// Splits the line at every space, finds the program, runs it with stdin from /dev/null and both
// output streams captured, waits for it and for both streams to close, and builds the report.
// Blocks the calling thread for the whole run. Throws std::bad_alloc, after the child has been
// reaped, when its standard output outgrows the memory available.
CommandResult perform_command(std::string_view command, const LineStart& start = {});

// The same for a line of a job with a time limit: the child leads a process group of its own, and
// when the deadline passes before the line has ended the whole group is stopped (see
// drain_within_limit). A stopped line's report shows exit code -1, and its error section ends with
// "killed: the job ran past its time limit of <limit>"; ok is false.
CommandResult perform_command(std::string_view command, const TimeLimit& limit, const LineStart& start = {});

}  // namespace jobhook
