/*
 * Reads the job and the limit out of a raw query, turning a bad limit into a reason for the
 * client.
 */
#include "run_pages/runs_query.hpp"

#include <charconv>

#include "http/query.hpp"
#include "text/quote.hpp"

namespace jobhook {

std::optional<std::string> job_of_query(std::string_view raw_query) { return query_value(raw_query, "job"); }

std::expected<int, std::string> limit_of_query(std::string_view raw_query) {
    auto limit = query_value(raw_query, "limit");
    if (!limit) return kRunsShown;
    int value = 0;
    auto [end, error] = std::from_chars(limit->data(), limit->data() + limit->size(), value);
    // Parsing stops at the first non-digit, so "50x" yields 50 and is refused only because text is
    // left over.
    if (limit->empty() || error != std::errc() || end != limit->data() + limit->size() || value < 1 ||
        value > kMostRunsListed)
        return std::unexpected("limit must be a whole number from 1 to " + std::to_string(kMostRunsListed) + ", not " +
                               quote_text(*limit));
    return value;
}

}  // namespace jobhook
