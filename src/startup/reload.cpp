#include "startup/reload.hpp"

#include <system_error>
#include <thread>

#include "http/head_budget.hpp"
#include "log/logger.hpp"
#include "startup/lifecycle_records.hpp"
#include "startup/runs_at_start.hpp"
#include "startup/startup.hpp"
#include "startup/tls_files.hpp"

namespace jobhook {

void apply_limits(const Limits& limits, ServerSetup& setup) {
    setup.head_timeout = limits.head_timeout.length;
    setup.head_memory_mib = limits.head_memory_mib;
    setup.idle_timeout = limits.idle_timeout.length;
    setup.body_limit = head_memory_limit(limits.body_mib);
}

namespace {

// New connections use the files as they are now: how a renewed certificate comes in. Why the
// listener keeps what it had, if it does.
std::optional<std::string> reload_tls(const TlsSettings& tls, bool serving_tls, ServerSetup& setup) {
    if (tls.enabled() != serving_tls) return "the listener turns to HTTP or HTTPS only on restart";
    if (!serving_tls) return std::nullopt;
    auto context = load_tls(tls);
    if (!context) return std::move(context.error());
    setup.tls.replace(std::move(*context));
    return std::nullopt;
}

}  // namespace

void reload_service(const ReloadSettings& settings, CurrentRoutes& routes, ServerSetup& setup) {
    auto loaded = load_service(settings.config_path.c_str());
    if (!loaded) return log_record({reload_failed_record(loaded.error())});
    std::shared_ptr<Service> service = std::move(*loaded);
    if (auto registered = register_routes_printing(*service, settings.route_line); !registered)
        return log_record({reload_failed_record(registered.error())});

    // In force before "Reloaded" is written, as everything else the reload changes.
    const std::optional<std::string> tls_kept = reload_tls(service->config.tls, settings.tls, setup);
    apply_limits(service->config.limits, setup);
    routes.replace(routes_of(service));
    log_record({reloaded_record(service->jobs.size())});
    if (settings.listen_applies && service->config.listen != settings.listen)
        log_record({listen_stays_record(settings.listen)});
    if (service->config.runs.database != settings.runs_database)
        log_record({runs_database_stays_record(settings.runs_database)});
    if (tls_kept) log_record({tls_stays_record(*tls_kept)});
}

void ReloadThread::ask() {
    {
        std::lock_guard guard(lock_);
        if (running_) {
            again_ = true;
            return;
        }
        running_ = true;
    }
    try {
        std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
        run();  // no thread to be had: the reload is done here, late rather than never
    }
}

void ReloadThread::run() {
    while (true) {
        reload_();
        std::lock_guard guard(lock_);
        if (!again_) {
            running_ = false;
            return;
        }
        again_ = false;
    }
}

}  // namespace jobhook
