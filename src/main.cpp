// Start-up: settles the mode, reads the configuration, registers one route per job and serves
// until the listener fails or a stop signal ends the process; SIGHUP reloads the configuration.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "startup/check_line.hpp"
#include "notify/bot_api_pool.hpp"
#include "startup/program_arguments.hpp"
#include "front/debug_lines.hpp"
#include "front/front.hpp"
#include "front/head_memory_record.hpp"
#include "front/layers.hpp"
#include "front/mode.hpp"
#include "http/head_budget.hpp"
#include "http/listen_address.hpp"
#include "http/server.hpp"
#include "log/logger.hpp"
#include "startup/lifecycle_records.hpp"
#include "startup/reload.hpp"
#include "startup/service_manager.hpp"
#include "startup/startup.hpp"

namespace {

using namespace jobhook;

[[noreturn]] void fail(std::string_view text) {
    log_record({text});
    // Job threads may still be running; end without running destructors under them.
    std::_Exit(1);
}

// By default the allocator maps every block above 128 KiB afresh and gives the top of the heap back
// as soon as it is freed, so a request with a push payload of a megabyte (head buffer, target,
// query, decoded payload) pays for hundreds of fresh pages each time. Blocks of a request's size
// come from the heap instead, and a few MiB of free heap are kept for the next one; output of
// many MiB still gets its own mapping and is given back when the job ends.
void tune_allocator() {
    mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
}

// A standard stream that came closed would be taken by the next descriptor opened (the event
// loop's, a socket), and log or access lines would go into it; each is opened on /dev/null instead.
void open_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd) std::_Exit(1);
}

void print(std::string_view text) { write_text(STDOUT_FILENO, text); }

// --check: start-up up to the registered routes, then one line per job instead of serving.
int check(const Service& service) {
    std::string listing;
    for (std::size_t i = 0; i < service.jobs.size(); ++i) {
        const JobBinding& job = service.jobs[i];
        listing += check_line(service.route_paths[i], job.commands.size(), settings_of_job(service.config, job.name));
    }
    print(listing);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    open_closed_standard_streams();
    // The Bot API's connection pool, set up before any thread starts.
    static BotApiPool bot_api_pool;
    Invocation invocation = parse_arguments(argc, argv);
    if (invocation.action == Action::Help) return print(usage_text()), 0;
    if (invocation.action == Action::Version) return print("jobhook " JOBHOOK_VERSION "\n"), 0;

    auto mode = mode_from_value(std::getenv(kModeVariable));
    if (!mode) fail(mode.error());
    if (invocation.action == Action::MissingConfig) fail("Missing argument config file");

    auto loaded = load_service(invocation.config_path.c_str());
    if (!loaded) fail(loaded.error());
    std::shared_ptr<Service> service = std::move(*loaded);

    if (invocation.action == Action::Check) {
        if (auto registered = register_routes(*service, [](const std::string&) {}); !registered)
            fail(registered.error());
        // The address is checked as far as it can be without opening it.
        if (auto address = resolve_listen_address(service->config.listen); !address) fail(address.error());
        return check(*service);
    }

    // Debug lines only when serving: --check prints nothing but its own lines.
    const bool debug = *mode == Mode::Debug;
    // Live until the process ends: connections and job threads read them to the last.
    static Front front;
    static ServerSetup setup;
    FrontSettings front_settings{*mode, colour_wanted(isatty(STDOUT_FILENO) == 1, std::getenv("TERM"))};
#ifndef JOBHOOK_WITHOUT_LAYERS  // a variant the benchmark builds to show what the layers cost
    front.layers = front_layers(front_settings);
#endif
    front.debug = debug;
    setup.dispatch = [](Request& request) { return front.handle(request); };
    if (debug) {
        print(engine_warning_line());
        print(debug_mode_warning_line());
    }
    // The route lines of debug mode; printed again for the routes of each reload.
    RouteLine route_line = [debug](const std::string& path) {
        return debug ? route_debug_line("GET", path, front.layers.size() + 1) : std::string();
    };
    if (auto registered = register_routes_printing(*service, route_line); !registered) fail(registered.error());
    front.routes.replace(routes_of(service));
    setup.listen = service->config.listen;
    // Like `listen`, the limits on request heads stay as they are at start; a reload leaves them.
    setup.head_timeout = service->config.limits.head_timeout.length;
    setup.head_memory_mib = service->config.limits.head_memory_mib;
    setup.head_memory_full = [mib = setup.head_memory_mib] { record_head_memory_refusal(mib); };
    front.body_limit = head_memory_limit(service->config.limits.body_mib);
    service.reset();

    auto passed = passed_listening_socket();
    if (!passed) fail(passed.error());
    if (*passed) setup.listen_socket = **passed;

    // A client that goes away must never end the process through a write to its socket.
    std::signal(SIGPIPE, SIG_IGN);
    tune_allocator();
    if (debug) print(listening_debug_line(*passed ? bound_address_text(**passed) : setup.listen));

    static const ReloadSettings reload{invocation.config_path, setup.listen, !*passed, route_line};
    ServerEvents events{
        .listening = [] { notify_service_manager("READY=1"); },
        .reload =
            [] {
                notify_service_manager("RELOADING=1");
                reload_service(reload, front.routes);
                notify_service_manager("READY=1");
            },
        .stopping =
            [](std::string_view signal_name, std::size_t running_jobs) {
                notify_service_manager("STOPPING=1");
                log_record({stopping_record(signal_name, running_jobs)});
            },
        .stopped = [] { log_record({kStoppedRecord}); },
        .cut_short = [](std::size_t running_jobs) { log_record({stopping_at_once_record(running_jobs)}); },
    };
    ServeEnd end = serve(setup, events);
    // Job threads may still be running: the process ends without running destructors under them.
    if (end.kind == ServeEnd::stopped) std::_Exit(0);
    if (end.kind == ServeEnd::cut_short) std::_Exit(1);
    if (debug) write_text(STDERR_FILENO, listener_error_debug_line(end.failure));
    fail(end.failure);
}
