#pragma once
// The HTTP server: accepts connections, reads request heads asynchronously on one I/O thread, and
// runs each request's chain: a job route's chain on a thread of its own for as long as the job runs,
// every other chain inline, since it never blocks. Replies are written after the chain has returned.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "front/chain.hpp"
#include "front/router.hpp"

namespace jobhook {

// What the server dispatches to; complete before it starts and only read afterwards.
struct ServerSetup {
    std::string listen;              // the `listen` setting as configured
    Router router;                   // GET routes; a match gives an index into `endpoints`
    std::vector<Handler> endpoints;  // the last handler of each route's chain
    std::vector<Layer> layers;       // in front of every route's chain and of the 404 reply
    bool debug = false;              // write the debug lines of serving (redirects, failed 404 writes)
    // A request head must arrive whole within this time of its first byte (408 otherwise).
    std::chrono::nanoseconds head_timeout = std::chrono::seconds(60);
    // What all unfinished request heads may hold together, in MiB (503 for the head that would
    // pass it).
    std::int64_t head_memory_mib = 256;
};

// The largest request head (request line and header lines) the server reads.
inline constexpr std::size_t kRequestHeadLimit = 1'048'576 + 4'096;

// Opens the listener and serves. Returns only when the listener cannot be opened or fails,
// with the error's text.
std::string serve(const ServerSetup& setup);

// The reply to a request that no route takes.
void not_found(Context& context);

}  // namespace jobhook
