#pragma once
// The query of the run pages: `job` picks one job's runs, `limit` how many /runs.json lists.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

inline constexpr int kRunsShown = 100;  // the table of /runs, and /runs.json without a limit
inline constexpr int kMostRunsListed = 1000;

// `job`, when given (the empty name included).
std::optional<std::string> job_of_query(std::string_view raw_query);

// `limit`, kRunsShown without one; a limit that is not a whole number from 1 to 1000 fails with a
// one-line reason: "limit must be a whole number from 1 to 1000, not \"0\"".
std::expected<int, std::string> limit_of_query(std::string_view raw_query);

}  // namespace jobhook
