// Start-up: settles the mode, reads the configuration, registers one route per job and serves
// until the listener fails or a signal ends the process.
#include <csignal>
#include <cstdlib>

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

}  // namespace

int main(int argc, char** argv) {
    auto mode = mode_from_value(std::getenv(kModeVariable));
    if (!mode) fail(mode.error());
    if (argc < 2) fail("Missing argument config file");

    auto service = prepare_service(argv[1]);
    if (!service) fail(service.error());

    // A client that goes away must never end the process through a write to its socket.
    std::signal(SIGPIPE, SIG_IGN);

    // The service lives until the process ends; every route points into it.
    static std::unique_ptr<Service> running = std::move(*service);
    fail(serve(running->setup));
}
