#pragma once
// Reloading the configuration on SIGHUP: the file named at start is read, decoded and registered
// again by the start-up steps, and its routes take the place of the running ones. Requests already
// routed finish with the routes, bindings and settings they started with.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "front/route_table.hpp"
#include "startup/startup.hpp"

namespace jobhook {

struct ReloadSettings {
    std::string config_path;
    std::string listen;          // the `listen` text the listener was opened with
    bool listen_applies = true;  // false when the listener came from socket activation
    RouteLine route_line;        // printed for each route, as at start
    std::optional<std::string> runs_database;  // the runs database opened at start
};

// Logs "Reloaded: 3 jobs", followed by "Reload: listen stays 127.0.0.1:8080 until restart" when
// `listen` has changed and "Reload: runs.database stays ... until restart" when `runs.database`
// has, or "Reload failed: " and the text start-up would have logged for the file;
// the routes stay as they were then.
void reload_service(const ReloadSettings& settings, CurrentRoutes& routes);

}  // namespace jobhook
