#pragma once
// The route table: one GET route per job, matched against the percent-decoded request path.
// Route paths may hold ":name" parameters (a non-empty text up to the next "/"), one "*name"
// catch-all as the last segment, and "\:" for a plain colon.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace jobhook {

// "/" + job name, cleaned: runs of "/" folded, "." and ".." segments resolved, no trailing "/"
// unless the job name ends with one; the empty result is "/".
std::string route_path_for_job(std::string_view job_name);

// Cleans a path: folds runs of "/", removes "." segments and ".." with the segment before them,
// drops a trailing "/", and gives "/" for an empty result.
std::string clean_path(std::string_view path);

class Router {
public:
    // Adds a route; the value is the index it is found by. Fails with the router's message.
    std::expected<void, std::string> add(std::string_view route_path, std::size_t value);

    // The value of the route whose path or pattern matches, if any.
    const std::size_t* match(std::string_view path) const;

    // Whether the path differs from a route only by a trailing "/" (never for "/").
    bool has_trailing_slash_twin(std::string_view path) const;

    struct Segment;
    struct Route;

private:
    std::vector<Route> routes_;
};

}  // namespace jobhook
