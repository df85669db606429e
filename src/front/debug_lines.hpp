#pragma once
// The texts the HTTP front writes in debug mode, each opened by the debug tag and ended by a line
// feed. Only the first line of a text of several lines carries the tag. Callers decide whether
// debug mode is on and which stream gets the line.
#include <string>
#include <string_view>

namespace jobhook {

inline constexpr std::string_view kDebugTag = "[jobhook-debug] ";

// The tag, the text, and a line feed unless the text already ends with one.
std::string debug_line(std::string_view text);

// The two warnings written when the server is built, in this order (standard output).
std::string engine_warning_line();
std::string debug_mode_warning_line();

// "GET    /deploy                   --> jobhook::run_job (4 handlers)" (standard output); handlers
// counts the route's whole chain, its layers and its endpoint.
std::string route_debug_line(std::string_view method, std::string_view route_path, std::size_t handlers,
                             std::string_view endpoint_name = "jobhook::run_job");

// Before the listener opens (standard output); listen is the configured text, possibly empty;
// "HTTPS" when it speaks TLS.
std::string listening_debug_line(std::string_view listen, bool tls = false);

// When the listener cannot be opened or fails (standard error).
std::string listener_error_debug_line(std::string_view error);

// The recovery layer caught a failure after the reply was committed (standard output).
std::string status_override_debug_line(int old_status, int new_status);

// The 404 body could not be written (standard output).
std::string not_found_write_debug_line(std::string_view error);

}  // namespace jobhook
