#pragma once
// The HTTP server: accepts connections, reads request heads asynchronously on one I/O thread, and
// runs each request's chain: a job route's chain on a thread of its own for as long as the job runs,
// every other chain inline, since it never blocks. Replies are written after the chain has returned.
//
// SIGTERM and SIGINT stop it gracefully: the listener closes, connections that wait for a request
// are closed, running jobs go on to their end and their replies close their connections; a second
// such signal ends the wait at once. SIGHUP asks start-up to reload the configuration.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/handling.hpp"
#include "http/server_state.hpp"
#include "http/tls_context.hpp"

namespace jobhook {

// What the server serves by.
struct ServerSetup {
    std::string listen;              // the `listen` setting as configured
    int listen_socket = -1;          // a listening socket passed in at start, served instead of `listen`
    Dispatcher dispatch;             // what each request gets
    // Called when a head is refused because unfinished heads hold all they may.
    std::function<void()> head_memory_full;
    // Called with the status of every request refused before routing (400, 408, 431, 503).
    std::function<void(int status)> refused;
    // The limits on clients. A reload changes them while connections read them; each head, body,
    // write and idle wait takes the values in force when it begins.
    // A request head must arrive whole within this time of its first byte (408 otherwise).
    std::atomic<std::chrono::nanoseconds> head_timeout{std::chrono::seconds(60)};
    // What all unfinished request heads may hold together, in MiB (503 for the head that would
    // pass it).
    std::atomic<std::int64_t> head_memory_mib{256};
    // A connection with no request in progress that has sent nothing for this long is closed; so is
    // one that never sends its first byte.
    std::atomic<std::chrono::nanoseconds> idle_timeout{std::chrono::minutes(2)};
    // The most a body kept for its handler may hold, in bytes (413 beyond).
    std::atomic<std::uint64_t> body_limit{25 * 1024 * 1024};
    std::shared_ptr<ServerState> state = std::make_shared<ServerState>();  // shared by the connections
    // With a context, the listener speaks HTTPS only; a reload may replace it.
    CurrentTls tls;
};

// What start-up does at points of the server's life, called on the I/O thread; each may be empty.
struct ServerEvents {
    std::function<void()> listening;  // the listener is open: requests are served from now on
    std::function<void()> reload;     // SIGHUP; must not hold up serving
    // A graceful stop has begun on this signal ("SIGTERM", "SIGINT") with this many job requests
    // under way (their runs started or not).
    std::function<void(std::string_view signal_name, std::size_t running_jobs)> stopping;
    std::function<void()> stopped;  // the stop has waited for the last job
    // A second stop signal ends the wait with this many job requests still under way.
    std::function<void(std::size_t running_jobs)> cut_short;
};

struct ServeEnd {
    enum Kind {
        failed,   // the listener could not be opened or failed; `failure` holds the error's text
        stopped,  // a stop has waited for the last running job
        cut_short,  // a second stop signal ended the wait
    } kind = failed;
    std::string failure;
};

// The largest request head (request line and header lines) the server reads.
inline constexpr std::size_t kRequestHeadLimit = 1'048'576 + 4'096;

// Opens the listener (or takes over listen_socket) and serves until the listener fails or a stop
// ends. Job threads may still run when it returns; the caller ends the process without tearing
// anything down under them.
ServeEnd serve(const ServerSetup& setup, const ServerEvents& events = {});

}  // namespace jobhook
