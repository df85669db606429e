/*
 * Times the rest of the chain and turns its outcome into one line of text left in
 * context.access_line; nothing is written to a stream here. The status is read only after next
 * returns, so it is the one the inner layers and the endpoint left in the reply. An exception that
 * passes through the layer leaves access_line as it was.
 */
#include "front/access_log.hpp"

#include "front/columns.hpp"
#include "text/duration.hpp"
#include "text/quote.hpp"
#include "log/logger.hpp"

namespace jobhook {

std::string access_time_text(std::chrono::system_clock::time_point when) {
    return local_time_text(when, "%Y/%m/%d - %H:%M:%S");
}

// 1xx and 3xx share a colour; whatever falls outside 100 to 499, including 5xx and an unset 0,
// gets the last one.
std::string_view status_colour(int status) {
    if (status >= 200 && status < 300) return "\x1b[97;42m";
    if ((status >= 100 && status < 200) || (status >= 300 && status < 400)) return "\x1b[90;47m";
    if (status >= 400 && status < 500) return "\x1b[90;43m";
    return "\x1b[97;41m";
}

// The match is case-sensitive, and an unlisted method gets the reset sequence, so it shows
// uncoloured.
std::string_view method_colour(std::string_view method) {
    if (method == "GET") return "\x1b[97;44m";
    if (method == "POST") return "\x1b[97;46m";
    if (method == "PUT") return "\x1b[90;43m";
    if (method == "DELETE") return "\x1b[97;41m";
    if (method == "PATCH") return "\x1b[97;42m";
    if (method == "HEAD") return "\x1b[97;45m";
    if (method == "OPTIONS") return "\x1b[90;47m";
    return kColourReset;
}

std::string format_access_line(const AccessRecord& record, bool colour) {
    std::string_view reset = colour ? kColourReset : "";
    std::string out;
    out.reserve(128 + record.path.size());
    out += "[jobhook] ";
    out += record.time;
    out += " |";
    // Escape sequences are appended outside append_padded, which would count their bytes as
    // columns.
    if (colour) out += status_colour(record.status);
    out += ' ';
    append_padded(out, std::to_string(record.status), 3, Align::right);
    out += ' ';
    out += reset;
    out += "| ";
    // "1.234567ms" is 10 characters wide, so 3 spaces go before it.
    append_padded(out, format_latency(record.latency), 13, Align::right);
    out += " | ";
    append_padded(out, record.client, 15, Align::right);
    out += " |";
    if (colour) out += method_colour(record.method);
    out += ' ';
    append_padded(out, record.method, 7, Align::left);
    out += ' ';
    out += reset;
    out += ' ';
    out += quote_text(record.path);
    out += '\n';
    return out;
}

Layer access_logger(bool colour) {
    return [colour](Context& context, const Handler& next) {
        // The steady clock measures the latency, so a change of the system time cannot distort it.
        auto start = std::chrono::steady_clock::now();
        next(context);
        auto latency = std::chrono::steady_clock::now() - start;
        std::string time = access_time_text(std::chrono::system_clock::now());
        const Request& request = context.request;
        context.access_line = format_access_line(
            {.time = time,
             .status = context.reply.status,
             .latency = std::chrono::duration_cast<std::chrono::nanoseconds>(latency),
             .client = request.client_address,
             .method = request.method,
             .path = request.path},
            colour);
    };
}

}  // namespace jobhook
