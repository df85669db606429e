/*
 * Lays out stored runs and reports as plain text for a terminal. The listing is built in two
 * passes: all cells are made first, then measured, so that each column can be padded to its widest
 * cell.
 */
#include "runs/runs_listing.hpp"

#include <algorithm>
#include <array>

#include "log/logger.hpp"
#include "text/duration.hpp"
#include "text/quote.hpp"

namespace jobhook {
namespace {

constexpr std::size_t kColumns = 7;
using Line = std::array<std::string, kColumns>;

std::string start_time_text(std::int64_t started_at) {
    return local_time_text(std::chrono::system_clock::time_point(std::chrono::milliseconds(started_at)),
                           "%Y-%m-%d %H:%M:%S");
}

std::string or_dash(std::string text) { return text.empty() ? "-" : text; }

}  // namespace

std::string runs_listing(const std::vector<RunRow>& rows) {
    // The headings are an ordinary line, so they count towards the widths, and an empty list still
    // prints them.
    std::vector<Line> lines{{"ID", "JOB", "STATE", "STARTED", "DURATION", "REF", "COMMIT"}};
    for (const RunRow& row : rows) {
        // A run that has not ended has no duration yet and shows a dash.
        std::string duration =
            row.ended_at ? run_duration_text(std::chrono::milliseconds(*row.ended_at - row.started_at)) : "-";
        // Names and refs come from outside; no byte of them reaches the terminal raw.
        lines.push_back({std::to_string(row.id), printable_or_quoted(row.job), row.state, start_time_text(row.started_at),
                         duration, or_dash(printable_or_quoted(row.ref)),
                         or_dash(printable_or_quoted(row.after.substr(0, 10)))});
    }
    std::array<std::size_t, kColumns> widths{};
    for (const Line& line : lines)
        for (std::size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], line[i].size());
    std::string text;
    for (const Line& line : lines) {
        std::string out;
        for (std::size_t i = 0; i < kColumns; ++i) {
            out += line[i];
            // Two spaces part the columns: beside "interrupted" (11), "ok" gets 11 - 2 + 2 = 11
            // spaces. The last column gets none.
            if (i + 1 < kColumns) out.append(widths[i] - line[i].size() + 2, ' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        text += out + '\n';
    }
    return text;
}

// The running line is added only for display; the stored report itself holds just the lines that
// have ended.
std::string report_text(const StoredReport& report) {
    if (!report.running_line) return report.report;
    return report.report + "Running: " + *report.running_line + "\n";
}

}  // namespace jobhook
