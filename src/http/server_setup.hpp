#pragma once
// What the server and each of its connections serve by: the dispatcher, the limits on clients and
// the state the connections share.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/handling.hpp"
#include "http/server_state.hpp"
#include "http/tls_context.hpp"

namespace jobhook {

// The largest request head (request line and header lines) the server reads.
inline constexpr std::size_t kRequestHeadLimit = 1'048'576 + 4'096;

// What the server serves by.
struct ServerSetup {
    std::string listen;              // the `listen` setting as configured
    int listen_socket = -1;          // a listening socket passed in at start, served instead of `listen`
    Dispatcher dispatch;             // what each request gets
    // Called when a head is refused because unfinished heads hold all they may.
    std::function<void()> head_memory_full;
    // Called with the status of every request refused before routing (400, 408, 431, 503).
    std::function<void(int status)> refused;
    // The limits on clients, set by start-up from the configuration (whose defaults they are) before
    // serving. A reload changes them while connections read them; each head, body, write and idle
    // wait takes the values in force when it begins.
    // A request head must arrive whole within this time of its first byte (408 otherwise).
    std::atomic<std::chrono::nanoseconds> head_timeout{};
    // What all unfinished request heads may hold together, in MiB (503 for the head that would
    // pass it).
    std::atomic<std::int64_t> head_memory_mib{};
    // A connection with no request in progress that has sent nothing for this long is closed; so is
    // one that never sends its first byte.
    std::atomic<std::chrono::nanoseconds> idle_timeout{};
    // The most a body kept for its handler may hold, in bytes (413 beyond).
    std::atomic<std::uint64_t> body_limit{};
    std::shared_ptr<ServerState> state = std::make_shared<ServerState>();  // shared by the connections
    // With a context, the listener speaks HTTPS only; a reload may replace it.
    CurrentTls tls;
};

}  // namespace jobhook
