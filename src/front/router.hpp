#pragma once
// The route table: one GET route per job, matched against the percent-decoded request path.
// Route paths may hold ":name" parameters (a non-empty text up to the next "/"), one "*name"
// catch-all as the last segment, and "\:" for a plain colon.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace jobhook {

// Cleans a path: folds runs of "/", removes "." segments and ".." with the segment before them,
// drops a trailing "/", and gives "/" for an empty result.
std::string clean_path(std::string_view path);

// "/" + job name, cleaned, with the trailing "/" kept when the job name ends with one.
std::string route_path_for_job(std::string_view job_name);

class Router {
public:
    // Makes room for this many routes in all, so that adding them never rehashes.
    void reserve(std::size_t routes);
    // Adds a route; `value` is what a match gives back. Fails with the router's message.
    std::expected<void, std::string> add(std::string_view route_path, std::size_t value);

    // The value of the most specific route whose path or pattern matches, if any.
    const std::size_t* match(std::string_view path) const;

    // Whether the path misses every route but matches one with a "/" added or removed at its end.
    // Never true for "/".
    bool has_trailing_slash_twin(std::string_view path) const;

    // Whether a route path (as `add` takes it) matches this path, or some path below it (the path,
    // a "/" and anything after). False for a route path that does not parse.
    static bool route_matches(std::string_view route_path, std::string_view path);
    static bool route_matches_below(std::string_view route_path, std::string_view path);

private:
    enum class Kind { literal, parameter, catch_all };
    struct Segment {
        Kind kind = Kind::literal;
        std::string text;  // literal text, or for a parameter the literal part before the ":"
    };
    struct Route {
        std::string path;
        std::vector<Segment> segments;
        std::size_t value = 0;
    };

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Index = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;

    static std::expected<Route, std::string> parse(std::string_view route_path);
    static bool takes(const Segment& segment, std::string_view piece);
    static bool matches(const Route& route, std::string_view path);
    static std::string shape_key(const Route& route);
    static std::string literal_shape_key(std::string_view path);
    static bool more_specific(const Route& a, const Route& b);

    // Every route by the paths it matches (shape_key), so that adding a route and matching a path
    // without parameters take the same time however many jobs there are.
    std::vector<Route> routes_;
    Index by_shape_;
    std::vector<std::size_t> pattern_routes_;  // routes with a parameter or a catch-all
};

}  // namespace jobhook
