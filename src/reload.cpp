/*
 * Loads the configuration anew and puts it into a running server, with a log record for the
 * outcome. ReloadThread keeps reloads from overlapping: running_ and again_, both guarded by
 * lock_, turn requests that arrive during a reload into one more round after it.
 */
#include "reload.hpp"

#include <system_error>
#include <thread>

#include "log/logger.hpp"
#include "startup.hpp"
#include "text/counted.hpp"

namespace jobhook {

std::string reloaded_record(std::size_t jobs) { return "Reloaded: " + counted(jobs, "job"); }

std::string reload_failed_record(std::string_view error) { return "Reload failed: " + std::string(error); }

std::string listen_stays_record(std::string_view listen) {
    // An empty setting stands for port 80 on all addresses, as in the listener's own errors.
    return "Reload: listen stays " + std::string(listen.empty() ? ":80" : listen) + " until restart";
}

void apply_limits(const Limits& limits, ServerSetup& setup) {
    setup.head_timeout = limits.head_timeout.length;
    setup.head_memory_mib = limits.head_memory_mib;
    setup.idle_timeout = limits.idle_timeout.length;
}

void reload_service(const ReloadSettings& settings, ServerSetup& setup) {
    auto loaded = load_service(settings.config_path.c_str());
    if (!loaded) return log_record({reload_failed_record(loaded.error())});
    std::shared_ptr<Service> service = std::move(*loaded);
    // Until the routes are registered setup is untouched, so a failure up to here leaves the
    // server's limits and routes as they were.
    if (auto registered = register_routes_printing(*service, settings.route_line); !registered)
        return log_record({reload_failed_record(registered.error())});

    apply_limits(service->config.limits, setup);
    setup.routes.replace(routes_of(service));
    log_record({reloaded_record(service->jobs.size())});
    if (settings.listen_applies && service->config.listen != settings.listen)
        log_record({listen_stays_record(settings.listen)});
}

void ReloadThread::ask() {
    {
        // Held only for the flags: run() takes the same lock, so it must be free before the
        // fallback below calls run() directly.
        std::lock_guard guard(lock_);
        if (running_) {
            again_ = true;
            return;
        }
        running_ = true;
    }
    try {
        // The detached thread uses this object, which must therefore outlive it.
        std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
        run();  // no thread to be had: the reload is done here, late rather than never
    }
}

void ReloadThread::run() {
    while (true) {
        reload_();
        // Taken after the reload, so ask() does not wait for one. Testing again_ and clearing
        // running_ under one lock loses no request: ask() either sets again_ in time or finds
        // running_ false and starts anew.
        std::lock_guard guard(lock_);
        if (!again_) {
            running_ = false;
            return;
        }
        again_ = false;
    }
}

}  // namespace jobhook
