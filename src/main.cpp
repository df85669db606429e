// Start-up: settles the mode, reads the configuration, registers one route per job and serves
// until the listener fails or a stop signal ends the process; SIGHUP reloads the configuration.
// Each stage lives in startup/; main() only calls them in turn.
#include "startup/process_start.hpp"
#include "startup/program_arguments.hpp"
#include "startup/serving.hpp"

int main(int argc, char** argv) {
    using namespace jobhook;
    prepare_process();
    const Invocation invocation = parse_arguments(argc, argv);
#ifdef JOBHOOK_WITHOUT_LAYERS  // a variant the benchmark builds to show what the layers cost
    const ProgramBuild build{.version = JOBHOOK_VERSION, .with_layers = false};
#else
    const ProgramBuild build{.version = JOBHOOK_VERSION};
#endif
    if (std::optional<int> status = answer_without_serving(invocation, build)) return *status;
    Serving& serving = start_serving(invocation, build);
    end_serving(serve(serving.server, serving.events), serving);
}
