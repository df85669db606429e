/*
 * Builds a Service in two steps: load_service reads and decodes the configuration, then
 * register_routes fills in the jobs, their paths and the route table. The route handlers keep
 * plain references into that Service, so it must stay at its address from then on, and routes_of
 * hands out a pointer that keeps the whole of it alive. The run page handlers put their settings
 * together afresh for each request, from this Service and from the process-wide service_runs() and
 * RunTurns. Failures come back as text for the caller to log.
 */
#include "startup/startup.hpp"

#include <unistd.h>

#include "job/run_cancels.hpp"
#include "job/run_turns.hpp"
#include "log/logger.hpp"
#include "metrics/service_metrics.hpp"
#include "os/errno_text.hpp"
#include "os/file_bytes.hpp"
#include "run_pages/page_paths.hpp"
#include "run_pages/run_actions.hpp"
#include "run_pages/run_pages.hpp"
#include "runs/run_store.hpp"
#include "text/quote.hpp"

namespace jobhook {

namespace {

// What the pages under /runs are served by under this configuration.
RunPagesSettings run_pages_settings(const Config& config) {
    // The database is the one the service writes, opened at start; a reload changes only the token.
    const RunStore* store = service_runs();
    // With no runs database open, the path is nullopt. The waiting runs are passed as a function,
    // so they are counted when a page asks and not when the settings are made.
    return RunPagesSettings{config.runs.token, config.runs.operator_token,
                            store ? std::optional(store->path()) : std::nullopt,
                            [] { return RunTurns::shared().waiting_by_job(); }};
}

// The settings refer to the service through the `again` callback, so they must not outlive it;
// register_routes makes them inside the request that uses them.
RunActionsSettings run_actions_settings(const Service& service) {
    const Config& config = service.config;
    const RunStore* store = service_runs();
    return RunActionsSettings{
        .operator_token = config.runs.operator_token,
        .database = store ? std::optional(store->path()) : std::nullopt,
        .cancel = [](RunId id, const std::string& client) {
            // Asked first, so that a client hears of the stop and not that its run is not under
            // way.
            if (RunTurns::shared().stopping()) return ActionAnswer::stopping;
            return cancel_run(id, client) ? ActionAnswer::done : ActionAnswer::not_under_way;
        },
        .again = [&service](const RunRequestFacts& facts, RunId of, const std::string& client, Context& context) {
            if (RunTurns::shared().stopping()) return AgainAnswer{ActionAnswer::stopping};
            // The job is looked up by name in this service, so a run whose job the configuration
            // does not name ends in no_such_job.
            for (const JobBinding& job : service.jobs)
                if (job.name == facts.job)
                    return AgainAnswer{ActionAnswer::done, run_again(job, facts, of, client, context)};
            return AgainAnswer{ActionAnswer::no_such_job};
        },
    };
}

// Whether a job's route could match a path the run pages serve: a literal path of them, or a
// pattern (":name", "*name") that one of them fits.
bool takes_run_pages_path(std::string_view route_path) {
    for (std::string_view page : kRunPagesPaths)
        if (Router::route_matches(route_path, page)) return true;
    return Router::route_matches_below(route_path, kRunPagesFolder);
}

}  // namespace

std::expected<std::string, std::string> read_config_file(const char* path) {
    auto text = read_file_bytes(path);
    if (!text) return std::unexpected(std::string(text.error().operation) + " " + path + ": " + system_error_text(text.error().error));
    return std::move(*text);
}

std::expected<std::shared_ptr<Service>, std::string> load_service(const char* config_path) {
    auto text = read_config_file(config_path);
    if (!text) return std::unexpected(text.error());
    auto decoded = decode_config(*text);
    if (!decoded) return std::unexpected(decoded.error());

    auto service = std::make_shared<Service>();
    // The Config reaches its final place before any route exists, because register_routes stores
    // its address in the job bindings and handlers.
    service->config = std::move(*decoded);
    return service;
}

// Stops at the first failure and leaves what was added so far in the service, so a service is fit
// to serve only when this succeeds.
std::expected<void, std::string> register_routes(Service& service,
                                                 const std::function<void(const std::string&)>& on_route) {
    const std::size_t jobs = service.config.commands.size();
    service.routes.reserve(jobs);
    service.jobs.reserve(jobs);
    service.route_paths.reserve(jobs);
    // Either token serves the pages.
    const bool run_pages = !service.config.runs.token.empty() || !service.config.runs.operator_token.empty();
    for (const auto& [name, commands] : service.config.commands) {
        std::string path = route_path_for_job(name);
        // Tested only when a token turns the pages on: without one, a job may take such a path.
        // The message names runs.token if it is set, otherwise runs.operator_token.
        if (run_pages && takes_run_pages_path(path))
            return std::unexpected(std::string(service.config.runs.token.empty() ? "runs.operator_token" : "runs.token") +
                                   ": the job " + quote_text(name) + " takes the path " + path);
        // Settled before the route is added, so a job that cannot be launched gets neither a route
        // nor a route line.
        auto launch = settle_job_launch(name, settings_of_job(service.config, name));
        if (!launch) return std::unexpected(launch.error());
        // The position this job will have once it is pushed below: 0 for the first. The endpoint
        // keeps the index because the binding does not exist yet, and looks it up at each request.
        const std::size_t index = service.jobs.size();
        auto endpoint = [&service, index](Context& context) { run_job(service.jobs[index], context); };
        if (auto added = service.routes.add(path, endpoint); !added) return std::unexpected(added.error());
        // Called only after the router took the path, so a refused path is not reported.
        on_route(path);
        service.jobs.push_back(JobBinding{&service.config, name, commands, std::move(*launch)});
        // Pushed in step with `jobs`, so that the same index gives a job and its path, as --check
        // relies on. The path is moved last, after its other uses.
        service.route_paths.push_back(std::move(path));
    }
    service.routes.trusted_proxies = service.config.trusted_proxies;
    if (run_pages) {
        // The handlers outlive this call; their capture refers to the Config inside the service,
        // not to this local name.
        const Config& config = service.config;
        service.routes.run_pages = RunPageHandlers{
            .pages = [&config](Context& context) { serve_run_page(run_pages_settings(config), context); },
            .metrics = [&config](Context& context) { serve_metrics_page(run_pages_settings(config), context); },
        };
        // With runs.token alone the pages can be read, but no handler for actions is set.
        if (!config.runs.operator_token.empty())
            service.routes.run_pages->actions = [&service](Context& context) {
                serve_run_action(run_actions_settings(service), context);
            };
    }
    return {};
}

std::expected<void, std::string> register_routes_printing(Service& service, const RouteLine& route_line) {
    std::string lines;
    auto registered = register_routes(service, [&](const std::string& path) { lines += route_line(path); });
    // Written before the result is looked at, which is how the routes ahead of a refused one still
    // get their lines.
    if (!lines.empty()) write_text(STDOUT_FILENO, lines);
    if (registered) {
        std::vector<std::string> names;
        names.reserve(service.jobs.size());
        for (const JobBinding& job : service.jobs) names.push_back(job.name);
        count_jobs(std::move(names));
    }
    return registered;
}

// The returned pointer shares ownership of the service but points at its `routes` member.
// start_serving can therefore drop its own pointer once the table is handed over.
std::shared_ptr<const RouteTable> routes_of(const std::shared_ptr<const Service>& service) {
    return std::shared_ptr<const RouteTable>(service, &service->routes);
}

}  // namespace jobhook
