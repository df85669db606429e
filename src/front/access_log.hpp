#pragma once
// The access logger: it prepares one line per request, which the server writes on standard output
// after the reply.
//   [jobhook] 2026/12/15 - 13:16:23 | 200 |    1.234567ms |       127.0.0.1 | GET      "/deploy"
#include <chrono>
#include <string>
#include <string_view>

#include "http/chain.hpp"

namespace jobhook {

inline constexpr std::string_view kColourReset = "\x1b[0m";

// "YYYY/MM/DD - HH:MM:SS" in local time; the recovery block uses the same layout.
std::string access_time_text(std::chrono::system_clock::time_point when);

// The escape sequences that colour the status code and the method.
std::string_view status_colour(int status);
std::string_view method_colour(std::string_view method);

struct AccessRecord {
    std::string_view time;  // access_time_text of the moment the chain returned
    int status = 0;
    std::chrono::nanoseconds latency{};
    std::string_view client;  // the client's address; empty when unknown
    std::string_view method;
    std::string_view path;  // percent-decoded, without the query
};

// The access line with its final line feed; without colours the three colour pieces are empty.
std::string format_access_line(const AccessRecord& record, bool colour);

// Notes the time, runs the rest of the chain, and fills context.access_line when it returns.
Layer access_logger(bool colour);

}  // namespace jobhook
