/*
 * Builds the debug-mode messages as strings and leaves the writing to the caller. Each function
 * composes its own text and ends in debug_line, the one place that adds the tag and guarantees the
 * closing line feed.
 */
#include "front/debug_lines.hpp"

#include <cstdio>

#include "front/columns.hpp"
#include "front/mode.hpp"
#include "text/quote.hpp"

namespace jobhook {

// An empty text yields the tag and a line feed. Line feeds already at the end are all kept, so the
// warnings that end in two leave a blank line behind them.
std::string debug_line(std::string_view text) {
    std::string out(kDebugTag);
    out += text;
    if (!out.ends_with('\n')) out += '\n';
    return out;
}

std::string engine_warning_line() {
    return debug_line("[WARNING] Creating an Engine instance with the Logger and Recovery middleware already attached.\n\n");
}

std::string debug_mode_warning_line() {
    std::string text = "[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n";
    text += " - using env:\texport ";
    text += kModeVariable;
    text += "=release\n";
    text += " - using code:\tsetenv(\"";
    text += kModeVariable;
    text += "\", \"release\", 1)\n\n";
    return debug_line(text);
}

std::string route_debug_line(std::string_view method, std::string_view route_path,
                             std::size_t handlers, std::string_view endpoint_name) {
    std::string out;
    // Both columns are minimum widths: "/deploy" gets 18 spaces after it, while a path over 25
    // characters pushes the arrow to the right. The path is padded after printable_or_quoted, so
    // its width is that of the text shown.
    append_padded(out, method, 6, Align::left);
    out += ' ';
    append_padded(out, printable_or_quoted(route_path), 25, Align::left);
    out += " --> ";
    out += endpoint_name;
    out += " (" + std::to_string(handlers) + " handlers)\n";
    return debug_line(out);
}

std::string listening_debug_line(std::string_view listen, bool tls) {
    return debug_line(std::string(tls ? "Listening and serving HTTPS on " : "Listening and serving HTTP on ") +
                      printable_or_quoted(listen) + "\n");
}

std::string listener_error_debug_line(std::string_view error) {
    return debug_line("[ERROR] " + printable_or_quoted(error));
}

std::string status_override_debug_line(int old_status, int new_status) {
    // The fixed words take 77 characters and two 32-bit numbers at most 11 each, so the longest
    // text, 99 characters and the terminator, fits.
    char text[128];
    std::snprintf(text, sizeof text,
                  "[WARNING] Headers were already written. Wanted to override status code %d with %d",
                  old_status, new_status);
    return debug_line(text);
}

std::string not_found_write_debug_line(std::string_view error) {
    return debug_line("cannot write message to writer during serve error: " + std::string(error));
}

}  // namespace jobhook
