/*
 * Cuts an overlong report down to its two ends before it is stored, copying nothing when it
 * already fits.
 */
#include "runs/report_cap.hpp"

#include "text/left_out_note.hpp"

namespace jobhook {

std::string capped_report(std::string_view report, std::size_t limit) {
    if (report.size() <= limit) return std::string(report);
    const std::size_t half = limit / 2;
    // Twice the rounded half, not the limit: 25 bytes with a limit of 11 keep 5 + 5 and leave out
    // 15.
    const std::size_t left_out = report.size() - 2 * half;
    const std::string note = left_out_note(left_out);
    std::string capped;
    capped.reserve(2 * half + note.size());
    capped.append(report.substr(0, half)).append(note).append(report.substr(report.size() - half));
    return capped;
}

std::string_view stored_form(std::string_view report, std::string& capped) {
    if (report.size() <= kStoredReportLimit) return report;
    capped = capped_report(report);
    return capped;
}

}  // namespace jobhook
