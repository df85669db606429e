#pragma once
// The recovery layer: whatever escapes the rest of the chain is caught here, written to standard
// error as a recovery block, and answered with status 500. A request never ends the process.
#include <chrono>
#include <string>
#include <string_view>

#include "http/chain.hpp"
#include "front/mode.hpp"

namespace jobhook {

Layer recovery_layer(Mode mode);

struct CaughtFailure {
    std::string text;                // what() of the exception, or its type for others
    bool broken_connection = false;  // the peer went away: "broken pipe", "connection reset by peer"
    std::string stack_trace;         // format_stack_trace of where it was thrown
};

// The request line (path without the query), the Host line and the other header lines, each
// ended by "\r\n", then an empty line. Headers that can carry a secret (is_secret_header) show as
// "Name: *"; the others with the bytes a terminal could take for controls escaped.
std::string request_head_text(const Request& request);

// The whole block as written to standard error, opened by two line feeds, red colour and the
// date and time, closed by the colour reset and a line feed. Debug mode adds the request head.
std::string recovery_block(Mode mode, const Request& request, const CaughtFailure& failure,
                           std::chrono::system_clock::time_point now);

}  // namespace jobhook
