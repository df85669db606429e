#pragma once
// The HTTP server: accepts connections, reads request heads asynchronously on one I/O thread, and
// runs each request's chain: one that may take long (a job's) on a thread of its own for as long as
// it runs, every other inline, since it never blocks. Replies are written after the chain returns.
//
// SIGTERM and SIGINT stop it gracefully: the listener closes, connections that wait for a request
// are closed, requests on their own threads go on to their end and their replies close their
// connections; a second such signal ends the wait at once. SIGHUP asks start-up to reload the
// configuration.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/server_setup.hpp"

namespace jobhook {

// What start-up does at points of the server's life, called on the I/O thread; each may be empty.
struct ServerEvents {
    std::function<void()> listening;  // the listener is open: requests are served from now on
    std::function<void()> reload;     // SIGHUP; must not hold up serving
    // A graceful stop has begun on this signal ("SIGTERM", "SIGINT").
    std::function<void(std::string_view signal_name)> stopping;
    std::function<void()> stopped;  // the stop has waited for the last request served on its own thread
    std::function<void()> cut_short;  // a second stop signal has ended the wait
};

struct ServeEnd {
    enum Kind {
        failed,   // the listener could not be opened or failed; `failure` holds the error's text
        stopped,  // a stop has waited for the last request served on its own thread
        cut_short,  // a second stop signal ended the wait
    } kind = failed;
    std::string failure;
};

// Opens the listener (or takes over listen_socket) and serves until the listener fails or a stop
// ends. Job threads may still run when it returns; the caller ends the process without tearing
// anything down under them.
ServeEnd serve(const ServerSetup& setup, const ServerEvents& events = {});

}  // namespace jobhook
