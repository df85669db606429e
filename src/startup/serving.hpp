#pragma once
// The program's three stages after its first steps: answering an invocation that does not serve,
// starting the service, and ending the process once serving has ended. A failure on the way
// writes its record and ends the process with status 1.
#include <optional>
#include <string_view>

#include "http/server.hpp"
#include "startup/program_arguments.hpp"

namespace jobhook {

// What the binary was built as.
struct ProgramBuild {
    std::string_view version;  // shown by --version and on the metrics page
    bool with_layers = true;   // false in a variant the benchmark builds to show what the layers cost
};

// --help, --version, --runs, --report and --check, and the mistakes of the command line and of
// JOBHOOK_MODE: their exit status. None for an invocation that serves.
std::optional<int> answer_without_serving(const Invocation& invocation, const ProgramBuild& build);

// What the server serves by and what start-up does at points of its life, ready for `serve`. Lives
// until the process ends: connections and job threads read it to the last.
struct Serving {
    ServerSetup server;
    ServerEvents events;
    bool debug = false;
};

// Reads the configuration, registers its routes, opens the runs database, takes over a listening
// socket passed in and starts the reload thread.
Serving& start_serving(const Invocation& invocation, const ProgramBuild& build);

// Ends the process once `serve` has returned: status 0 after a stop that waited for the last job,
// 1 after a cut-short stop or a failed listener, without tearing anything down under job threads.
[[noreturn]] void end_serving(const ServeEnd& end, const Serving& serving);

}  // namespace jobhook
