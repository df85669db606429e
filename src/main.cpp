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
#include "http/address_text.hpp"
#include "http/listen_address.hpp"
#include "http/server.hpp"
#include "log/logger.hpp"
#include "job/run_turns.hpp"
#include "metrics/service_metrics.hpp"
#include "startup/descriptor_limit.hpp"
#include "startup/lifecycle_records.hpp"
#include "startup/reload.hpp"
#include "runs/run_store.hpp"
#include "startup/runs_at_start.hpp"
#include "startup/runs_commands.hpp"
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

// A SIGHUP that comes before the server handles its signals must not end the process, as its
// default action would (and a service manager would take that for a clean exit): it is noted, and
// the reload it asks for is done once serving begins.
volatile std::sig_atomic_t reload_asked = 0;

void note_reload(int) { reload_asked = 1; }

// From the very start: a closed standard output, or a client that went away, is a failed write
// like any other, never the end of the process; and SIGHUP is noted until the server takes it over.
void settle_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction noting {};
    noting.sa_handler = note_reload;
    sigemptyset(&noting.sa_mask);
    noting.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &noting, nullptr);
}

bool reload_asked_at_start() { return reload_asked != 0; }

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
    settle_signals();
    open_closed_standard_streams();
    raise_descriptor_limit();
    // The Bot API's connection pool, set up before any thread starts.
    static BotApiPool bot_api_pool;
    Invocation invocation = parse_arguments(argc, argv);
    if (invocation.action == Action::help) return print(usage_text()), 0;
    if (invocation.action == Action::version) return print("jobhook " JOBHOOK_VERSION "\n"), 0;

    auto mode = mode_from_value(std::getenv(kModeVariable));
    if (!mode) fail(mode.error());
    if (invocation.action == Action::missing_config) fail("Missing argument config file");
    if (invocation.action == Action::missing_run_id) fail("Missing argument run id");
    if (invocation.action == Action::runs) return list_runs_command(invocation.config_path, invocation.job);
    if (invocation.action == Action::report) return report_command(invocation.config_path, invocation.run_id);

    auto loaded = load_service(invocation.config_path.c_str());
    if (!loaded) fail(loaded.error());
    std::shared_ptr<Service> service = std::move(*loaded);

    if (invocation.action == Action::check) {
        if (auto registered = register_routes(*service, [](const std::string&) {}); !registered)
            fail(registered.error());
        // The address is checked as far as it can be without opening it.
        if (auto address = resolve_listen_address(service->config.listen); !address) fail(address.error());
        // Freeing every job's route and settings one by one would cost as much as building them.
        std::_Exit(check(*service));
    }

    // Debug lines only when serving: --check prints nothing but its own lines.
    const bool debug = *mode == Mode::debug;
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
    // Like `listen`, the runs database stays the one opened at start; a reload may change `keep`.
    if (auto runs = open_service_runs(service->config.runs); !runs) fail(runs.error());
    const std::optional<std::string> runs_database = service->config.runs.database;
    front.routes.replace(routes_of(service));
    setup.listen = service->config.listen;
    apply_limits(service->config.limits, setup);
    // Names the limit in force when the head is refused: a reload may have changed it.
    setup.head_memory_full = [] { record_head_memory_refusal(setup.head_memory_mib.load()); };
    setup.refused = count_refused_request;
    set_build_version(JOBHOOK_VERSION);
    service.reset();

    auto passed = passed_listening_socket();
    if (!passed) fail(passed.error());
    if (*passed) setup.listen_socket = **passed;

    tune_allocator();
    if (debug) print(listening_debug_line(*passed ? bound_address_text(**passed) : setup.listen));

    static const ReloadSettings reload{invocation.config_path, setup.listen, !*passed, route_line, runs_database};
    static ReloadThread reloads([] {
        notify_service_manager("RELOADING=1");
        reload_service(reload, front.routes, setup);
        notify_service_manager("READY=1");
    });
    ServerEvents events{
        .listening =
            [] {
                notify_service_manager("READY=1");
                // SIGHUP is the server's own from now on; one that came during start-up is served now.
                if (reload_asked_at_start()) reloads.ask();
            },
        .reload = [] { reloads.ask(); },
        .stopping =
            [](std::string_view signal_name, std::size_t) {
                notify_service_manager("STOPPING=1");
                // No run starts from now on, and the requests that wait for their turn are refused:
                // the stop waits for the runs that have started.
                StopCounts counts = RunTurns::shared().stop();
                log_record({stopping_record(signal_name, counts.running)});
                if (counts.refused > 0) log_record({refused_waiting_record(counts.refused)});
            },
        .stopped = [] { log_record({kStoppedRecord}); },
        .cut_short = [](std::size_t) { log_record({stopping_at_once_record(RunTurns::shared().running())}); },
    };
    ServeEnd end = serve(setup, events);
    // "STOPPING=1" goes out before the end, unless the manager does not read.
    finish_service_manager_reports(std::chrono::seconds(1));
    // Job threads may still be running: the process ends without running destructors under them.
    // After a graceful stop none is, and the runs database is closed with every run in its file.
    if (end.kind == ServeEnd::stopped) {
        use_service_runs(nullptr);
        std::_Exit(0);
    }
    if (end.kind == ServeEnd::cut_short) std::_Exit(1);
    if (debug) write_text(STDERR_FILENO, listener_error_debug_line(end.failure));
    fail(end.failure);
}
