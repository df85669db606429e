// Start-up: settles the mode, reads the configuration, registers one route per job and serves
// until the listener fails or a signal ends the process.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "command_line_options.hpp"
#include "front/mode.hpp"
#include "front/server.hpp"
#include "logger.hpp"
#include "startup.hpp"

namespace {

using namespace jobhook;

[[noreturn]] void fail(std::string_view text) {
    log_record({text});
    // Job threads may still be running; end without running destructors under them.
    std::_Exit(1);
}

void print(std::string_view text) { write_whole(STDOUT_FILENO, std::span<const std::string_view>(&text, 1)); }

// --check: start-up up to the registered routes, then one line per job instead of serving.
int check(const Service& service) {
    for (std::size_t i = 0; i < service.jobs.size(); ++i) {
        std::size_t lines = service.jobs[i].commands.size();
        print(service.route_paths[i] + "\t" + std::to_string(lines) + (lines == 1 ? " command line\n" : " command lines\n"));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Invocation invocation = parse_arguments(argc, argv);
    if (invocation.action == Action::Help) return print(usage_text()), 0;
    if (invocation.action == Action::Version) return print("jobhook " JOBHOOK_VERSION "\n"), 0;

    auto mode = mode_from_value(std::getenv(kModeVariable));
    if (!mode) fail(mode.error());
    if (invocation.action == Action::MissingConfig) fail("Missing argument config file");

    auto service = prepare_service(invocation.config_path.c_str());
    if (!service) fail(service.error());
    if (invocation.action == Action::Check) return check(**service);

    // A client that goes away must never end the process through a write to its socket.
    std::signal(SIGPIPE, SIG_IGN);

    // The service lives until the process ends; every route points into it.
    static std::unique_ptr<Service> running = std::move(*service);
    fail(serve(running->setup));
}
