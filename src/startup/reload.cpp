#include "startup/reload.hpp"

#include "log/logger.hpp"
#include "startup/lifecycle_records.hpp"
#include "startup/startup.hpp"
#include "startup/runs_at_start.hpp"
#include "text/counted.hpp"

namespace jobhook {

void reload_service(const ReloadSettings& settings, CurrentRoutes& routes) {
    auto loaded = load_service(settings.config_path.c_str());
    if (!loaded) return log_record({reload_failed_record(loaded.error())});
    std::shared_ptr<Service> service = std::move(*loaded);
    if (auto registered = register_routes_printing(*service, settings.route_line); !registered)
        return log_record({reload_failed_record(registered.error())});

    routes.replace(routes_of(service));
    log_record({reloaded_record(service->jobs.size())});
    if (settings.listen_applies && service->config.listen != settings.listen)
        log_record({listen_stays_record(settings.listen)});
    if (service->config.runs.database != settings.runs_database)
        log_record({runs_database_stays_record(settings.runs_database)});
}

}  // namespace jobhook
