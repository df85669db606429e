#pragma once
// The most of a report the runs database keeps.
#include <cstddef>
#include <string>
#include <string_view>

namespace jobhook {

inline constexpr std::size_t kStoredReportLimit = 16 * 1024 * 1024;

// A report of at most the limit, whole; a longer one as its first and last half of the limit with
// one line between them: "\n[... 1234 bytes left out ...]\n". The line feed in front keeps the
// note on a line of its own when the first half ends inside a line.
std::string capped_report(std::string_view report, std::size_t limit = kStoredReportLimit);

// The bytes to store: the report itself when within the limit (no copy), else `capped` made from it.
std::string_view stored_form(std::string_view report, std::string& capped);

}  // namespace jobhook
