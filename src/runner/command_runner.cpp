/*
 * Takes one command line from its text to its finished report. Both forms of perform_command go
 * through run_line, which splits the line, finds the program, starts the child, drains its two
 * pipes, reaps it and then chooses the report. A line that cannot start, is stopped or fails while
 * running still comes back as a result, with exit code -1, while dropped output is thrown as
 * std::bad_alloc.
 */
#include "runner/command_runner.hpp"

#include <cstdlib>
#include <new>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "os/errno_text.hpp"
#include "runner/child_process.hpp"
#include "runner/command_report.hpp"
#include "runner/command_words.hpp"
#include "runner/error_capture.hpp"
#include "runner/output_drain.hpp"
#include "runner/program_lookup.hpp"

namespace jobhook {
namespace {

// A line that did not run to a known end has no exit status to show; its report keeps the usual
// shape, with exit code -1 and the reason as the error text.
CommandResult failed_run(std::string_view command, ByteBuffer output, std::string_view reason) {
    CommandResult result{false, std::move(output)};
    build_command_report(result.output, command, -1, reason);
    return result;
}

CommandResult cannot_start(std::string_view command, std::string_view reason) {
    return failed_run(command, ByteBuffer(), "cannot start: " + std::string(reason));
}

// A normal exit gives 0 to 255, so -1 never collides with a status the program chose.
long exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;  // ended by a signal
}

// The captured error text, then the note on its own line.
std::string with_note(const std::string& error_text, const std::string& note) {
    // Trimming first avoids a blank line: "oops\n" becomes "oops", one line feed and the note, and
    // text of white space alone leaves just the note.
    std::string text = error_text.substr(0, size_without_trailing_space(error_text));
    if (!text.empty()) text += '\n';
    return text + note;
}

CommandResult run_line(std::string_view command, const TimeLimit* limit, const LineStart& start) {
    // An argument vector holds C strings: a NUL byte would silently cut a word short.
    if (command.find('\0') != std::string_view::npos) return cannot_start(command, "the line holds a NUL byte");

    const std::vector<std::string> words = split_command_line(command);
    const std::string_view directory =
        start.launch && start.launch->directory ? std::string_view(*start.launch->directory) : std::string_view();
    auto program = find_program(words.front(),
                                start.environment ? start.environment->value("PATH") : std::getenv("PATH"), directory);
    if (!program) return cannot_start(command, program.error());

    ErrorCapture errors;
    const ChildEnvironment& environment = start.environment ? *start.environment : service_environment_for_jobs();
    // ChildProcess::signal_group reaches only a child that leads its own group, so a line that may
    // be stopped has to start in one.
    const bool stoppable = limit || start.cancel;
    auto child = ChildProcess::start(*program, words, stoppable ? ProcessGroup::own : ProcessGroup::service,
                                     environment.envp(), start.launch);
    if (!child) return cannot_start(command, child.error());

    ByteBuffer output;
    bool stopped = false;
    DrainResult drained;
    if (stoppable) {
        OutputDrain drain(child->stdout_fd(), child->stderr_fd(), output, errors, start.cap);
        // A line with a cancel flag but no time limit gets the farthest time point as its
        // deadline.
        stopped = drain_within_limit(*child, drain, limit ? limit->deadline : std::chrono::steady_clock::time_point::max(),
                                     start.cancel);
        drained = drain.result();
    } else {
        drained = drain_outputs(child->stdout_fd(), child->stderr_fd(), output, errors, start.cap);
    }
    // The cap has to come while output holds captured bytes only, before the report's header is
    // put in front of them.
    if (start.cap) apply_output_cap(output, *start.cap, drained.left_out, true);
    // wait closes the read ends, so it follows the drain; it precedes the throw and the returns
    // below, so each finds the child reaped.
    const auto status = child->wait();
    if (drained.output_dropped) throw std::bad_alloc();
    if (!drained.failure.empty()) return failed_run(command, std::move(output), "run failed: " + drained.failure);
    if (stopped) {
        // The flag is read again here: a line past its deadline whose flag is set by now is
        // reported as cancelled.
        const bool cancelled = start.cancel && start.cancel->load();
        return failed_run(command, std::move(output),
                          with_note(errors.text(), cancelled ? std::string(kCancelledNote) : time_limit_note(limit->text)));
    }
    if (!status) return failed_run(command, std::move(output), "run failed: waitpid: " + errno_text(status.error()));

    const long exit_code = exit_code_of(*status);
    CommandResult result{exit_code == 0, std::move(output)};
    build_command_report(result.output, command, exit_code, exit_code == 0 ? std::string() : errors.text());
    return result;
}

}  // namespace

CommandResult perform_command(std::string_view command, const LineStart& start) {
    return run_line(command, nullptr, start);
}

CommandResult perform_command(std::string_view command, const TimeLimit& limit, const LineStart& start) {
    return run_line(command, &limit, start);
}

}  // namespace jobhook
