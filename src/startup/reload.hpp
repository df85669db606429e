#pragma once
// Reloading the configuration on SIGHUP: the file named at start is read, decoded and registered
// again by the start-up steps, on a thread of its own so that serving goes on meanwhile; then its
// routes take the place of the running ones and its limits apply. Requests already routed finish
// with the routes, bindings and settings they started with.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "front/route_table.hpp"
#include "http/server.hpp"
#include "startup/startup.hpp"

namespace jobhook {

struct ReloadSettings {
    std::string config_path;
    std::string listen;          // the `listen` text the listener was opened with
    bool listen_applies = true;  // false when the listener came from socket activation
    RouteLine route_line;        // printed for each route, as at start
    std::optional<std::string> runs_database;  // the runs database opened at start
    bool tls = false;                          // whether the listener speaks HTTPS
};

// Logs "Reloaded: 3 jobs", followed by "Reload: listen stays 127.0.0.1:8080 until restart" when
// `listen` has changed and "Reload: runs.database stays ... until restart" when `runs.database`
// has, and "Reload: tls stays as it was: <why>" when the TLS files cannot be used (the listener
// keeps the ones it has) or `tls` turns HTTPS on or off; or "Reload failed: " and the text start-up would have logged for the file;
// the routes and limits stay as they were then.
void reload_service(const ReloadSettings& settings, CurrentRoutes& routes, ServerSetup& setup);

// Puts a configuration's limits in force: every head, body, write and idle wait that begins from
// now on uses them.
void apply_limits(const Limits& limits, ServerSetup& setup);

// Runs reloads on a thread of its own, one at a time, so that decoding a large file never holds up
// serving. A reload asked for while one runs is done once more after it, with the file as it is
// then; any number of such asks make one.
class ReloadThread {
public:
    explicit ReloadThread(std::function<void()> reload) : reload_(std::move(reload)) {}
    void ask();

private:
    void run();

    std::function<void()> reload_;
    std::mutex lock_;
    bool running_ = false;
    bool again_ = false;
};

}  // namespace jobhook
