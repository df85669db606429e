#include "startup/serving.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "front/debug_lines.hpp"
#include "front/front.hpp"
#include "front/head_memory_record.hpp"
#include "front/layers.hpp"
#include "front/mode.hpp"
#include "http/address_text.hpp"
#include "http/listen_address.hpp"
#include "job/run_turns.hpp"
#include "log/logger.hpp"
#include "metrics/service_metrics.hpp"
#include "runs/run_store.hpp"
#include "startup/check_line.hpp"
#include "startup/lifecycle_records.hpp"
#include "startup/process_start.hpp"
#include "startup/reload.hpp"
#include "startup/runs_at_start.hpp"
#include "startup/run_action_command.hpp"
#include "startup/runs_commands.hpp"
#include "startup/service_manager.hpp"
#include "startup/startup.hpp"
#include "startup/tls_files.hpp"

namespace jobhook {
namespace {

Mode mode_or_fail() {
    auto mode = mode_from_value(std::getenv(kModeVariable));
    if (!mode) fail(mode.error());
    return *mode;
}

// --check: start-up up to the registered routes, then tls and the settings of who is served, and one line
// per job instead of serving.
int check(const Service& service) {
    std::string listing = tls_check_line(service.config.tls) + check_head_lines(service.config);
    for (std::size_t i = 0; i < service.jobs.size(); ++i) {
        const JobBinding& job = service.jobs[i];
        listing += check_line(service.route_paths[i], job.commands.size(), settings_of_job(service.config, job.name));
    }
    print(listing);
    return 0;
}

std::shared_ptr<Service> service_or_fail(const Invocation& invocation) {
    auto loaded = load_service(invocation.config_path.c_str());
    if (!loaded) fail(loaded.error());
    return std::move(*loaded);
}

// What a stop does before the server waits for the running jobs.
void stop_runs(std::string_view signal_name) {
    notify_service_manager("STOPPING=1");
    // No run starts from now on, and the requests that wait for their turn are refused: the stop
    // waits for the runs that have started.
    StopCounts counts = RunTurns::shared().stop();
    log_record({stopping_record(signal_name, counts.running)});
    if (counts.refused > 0) log_record({refused_waiting_record(counts.refused)});
}

}  // namespace

std::optional<int> answer_without_serving(const Invocation& invocation, const ProgramBuild& build) {
    if (invocation.action == Action::help) return print(usage_text()), 0;
    if (invocation.action == Action::version) return print("jobhook " + std::string(build.version) + "\n"), 0;

    mode_or_fail();
    if (invocation.action == Action::missing_config) fail("Missing argument config file");
    if (invocation.action == Action::missing_run_id) fail("Missing argument run id");
    if (invocation.action == Action::runs) return list_runs_command(invocation.config_path, invocation.job);
    if (invocation.action == Action::report) return report_command(invocation.config_path, invocation.run_id);
    if (invocation.action == Action::cancel || invocation.action == Action::again)
        return run_action_command(invocation.action == Action::cancel ? "cancel" : "again", invocation.config_path,
                                  invocation.run_id, invocation.url);
    if (invocation.action != Action::check) return std::nullopt;

    std::shared_ptr<Service> service = service_or_fail(invocation);
    if (auto registered = register_routes(*service, [](const std::string&) {}); !registered) fail(registered.error());
    // The address is checked as far as it can be without opening it.
    if (auto address = resolve_listen_address(service->config.listen); !address) fail(address.error());
    if (auto tls = load_tls(service->config.tls); !tls) fail(tls.error());
    // Freeing every job's route and settings one by one would cost as much as building them.
    std::_Exit(check(*service));
}

Serving& start_serving(const Invocation& invocation, const ProgramBuild& build) {
    const Mode mode = mode_or_fail();
    std::shared_ptr<Service> service = service_or_fail(invocation);
    // Debug lines only when serving: --check prints nothing but its own lines.
    const bool debug = mode == Mode::debug;
    static Front front;
    static Serving serving;
    ServerSetup& setup = serving.server;
    serving.debug = debug;
    FrontSettings front_settings{mode, colour_wanted(isatty(STDOUT_FILENO) == 1, std::getenv("TERM"))};
    if (build.with_layers) front.layers = front_layers(front_settings);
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
    auto tls = load_tls(service->config.tls);
    if (!tls) fail(tls.error());
    setup.tls.replace(std::move(*tls));
    // Like `listen`, the runs database stays the one opened at start; a reload may change `keep`.
    if (auto runs = open_service_runs(service->config.runs); !runs) fail(runs.error());
    const std::optional<std::string> runs_database = service->config.runs.database;
    front.routes.replace(routes_of(service));
    setup.listen = service->config.listen;
    apply_limits(service->config.limits, setup);
    // Names the limit in force when the head is refused: a reload may have changed it.
    setup.head_memory_full = [] { record_head_memory_refusal(serving.server.head_memory_mib.load()); };
    setup.refused = count_refused_request;
    set_build_version(build.version);
    service.reset();

    auto passed = passed_listening_socket();
    if (!passed) fail(passed.error());
    if (*passed) setup.listen_socket = **passed;

    tune_allocator();
    if (debug) print(listening_debug_line(*passed ? bound_address_text(**passed) : setup.listen, setup.tls.get() != nullptr));

    static const ReloadSettings reload{invocation.config_path, setup.listen, !*passed, route_line, runs_database,
                                       setup.tls.get() != nullptr};
    static ReloadThread reloads([] {
        notify_service_manager("RELOADING=1");
        reload_service(reload, front.routes, serving.server);
        notify_service_manager("READY=1");
    });
    serving.events = ServerEvents{
        .listening =
            [] {
                notify_service_manager("READY=1");
                // SIGHUP is the server's own from now on; one that came during start-up is served now.
                if (reload_asked_at_start()) reloads.ask();
            },
        .reload = [] { reloads.ask(); },
        .stopping = [](std::string_view signal_name) { stop_runs(signal_name); },
        .stopped = [] { log_record({kStoppedRecord}); },
        .cut_short = [] { log_record({stopping_at_once_record(RunTurns::shared().running())}); },
    };
    return serving;
}

void end_serving(const ServeEnd& end, const Serving& serving) {
    // "STOPPING=1" goes out before the end, unless the manager does not read.
    finish_service_manager_reports(std::chrono::seconds(1));
    // Job threads may still be running: the process ends without running destructors under them.
    // After a graceful stop none is, and the runs database is closed with every run in its file.
    if (end.kind == ServeEnd::stopped) {
        use_service_runs(nullptr);
        std::_Exit(0);
    }
    if (end.kind == ServeEnd::cut_short) std::_Exit(1);
    if (serving.debug) write_text(STDERR_FILENO, listener_error_debug_line(end.failure));
    fail(end.failure);
}

}  // namespace jobhook
