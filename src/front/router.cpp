#include "front/router.hpp"

#include <algorithm>

namespace jobhook {

std::string clean_path(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view segment = path.substr(start, slash - start);
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        start = slash + 1;
    }
    std::string cleaned;
    for (std::string_view segment : kept) {
        cleaned += '/';
        cleaned += segment;
    }
    return cleaned.empty() ? "/" : cleaned;
}

std::string route_path_for_job(std::string_view job_name) {
    std::string path = clean_path("/" + std::string(job_name));
    if (job_name.ends_with('/') && !path.ends_with('/')) path += '/';
    return path;
}

// A route path is split at "/" into segments after the leading "/". A segment is a literal, a
// literal prefix followed by ":name" (the parameter runs to the end of the segment), or "*name",
// which must be the last segment. "\:" is a plain colon.
std::expected<Router::Route, std::string> Router::parse(std::string_view route_path) {
    auto refuse = [&](std::string_view why) {
        return std::unexpected(std::string(why) + " in path '" + std::string(route_path) + "'");
    };
    Route route{std::string(route_path), {}, 0};
    if (route_path.empty() || route_path.front() != '/') return refuse("path must begin with '/'");

    std::string_view rest = route_path.substr(1);
    while (true) {
        std::size_t slash = rest.find('/');
        std::string_view raw = rest.substr(0, slash);
        Segment segment;
        int wildcards = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (c == '\\') {
                if (i + 1 >= raw.size() || raw[i + 1] != ':')
                    return refuse("a backslash must be followed by ':'");
                if (segment.kind != Kind::literal) return refuse("a parameter must end its segment");
                segment.text += ':';
                ++i;
            } else if (c == ':' || c == '*') {
                if (++wildcards > 1) return refuse("only one wildcard per path segment is allowed");
                if (c == '*' && i != 0) return refuse("a catch-all must begin its segment");
                if (i + 1 >= raw.size()) return refuse("wildcards must be named with a non-empty name");
                std::string_view name = raw.substr(i + 1);
                if (name.find_first_of(":*\\") != std::string_view::npos)
                    return refuse("only one wildcard per path segment is allowed");
                segment.kind = c == ':' ? Kind::parameter : Kind::catch_all;
                break;
            } else {
                segment.text += c;
            }
        }
        if (segment.kind == Kind::catch_all && slash != std::string_view::npos)
            return refuse("a catch-all is only allowed at the end of the path");
        route.segments.push_back(std::move(segment));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return route;
}

// Whether a literal or parameter segment takes this piece of a path (the text between two "/").
bool Router::takes(const Segment& segment, std::string_view piece) {
    if (segment.kind == Kind::literal) return piece == segment.text;
    return piece.starts_with(segment.text) && piece.size() > segment.text.size();
}

bool Router::matches(const Route& route, std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    std::string_view rest = path.substr(1);
    for (std::size_t i = 0; i < route.segments.size(); ++i) {
        const Segment& segment = route.segments[i];
        if (segment.kind == Kind::catch_all) return true;  // takes the rest, even when empty
        std::size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        bool last = i + 1 == route.segments.size();
        if (last != (slash == std::string_view::npos)) return false;
        if (!takes(segment, piece)) return false;
        if (!last) rest = rest.substr(slash + 1);
    }
    return true;
}

bool Router::route_matches(std::string_view route_path, std::string_view path) {
    auto route = parse(route_path);
    return route && matches(*route, path);
}

// Every segment of the path must be taken by the route's segment in its place; then the route
// matches some path below when a catch-all took the rest or segments are left over, since each
// of those matches some text ("" for the empty literal of a trailing "/").
bool Router::route_matches_below(std::string_view route_path, std::string_view path) {
    auto route = parse(route_path);
    if (!route || !path.starts_with('/')) return false;
    const std::vector<Segment>& segments = route->segments;
    std::size_t i = 0;
    for (std::size_t start = 1; start <= path.size(); ++i) {
        if (i == segments.size()) return false;
        const Segment& segment = segments[i];
        if (segment.kind == Kind::catch_all) return true;
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (!takes(segment, path.substr(start, slash - start))) return false;
        start = slash + 1;
    }
    return i < segments.size();
}

// Two routes that would match exactly the same paths have the same key.
std::string Router::shape_key(const Route& route) {
    std::string key;
    for (const Segment& segment : route.segments) {
        key += static_cast<char>('0' + static_cast<int>(segment.kind));
        key += segment.text;  // never holds a "/"
        key += '/';
    }
    return key;
}

// The key of the route without parameters that matches exactly this path.
std::string Router::literal_shape_key(std::string_view path) {
    std::string key;
    key.reserve(path.size() + 1);
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t slash = std::min(path.find('/', start), path.size());
        key += static_cast<char>('0' + static_cast<int>(Kind::literal));
        key += path.substr(start, slash - start);
        key += '/';
        start = slash + 1;
    }
    return key;
}

// Where several routes match, the first segment that differs decides: a literal beats a
// parameter, a parameter beats a catch-all, and a longer literal prefix beats a shorter one.
bool Router::more_specific(const Route& a, const Route& b) {
    std::size_t n = std::min(a.segments.size(), b.segments.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Segment& x = a.segments[i];
        const Segment& y = b.segments[i];
        if (x.kind != y.kind) return x.kind < y.kind;
        if (x.text.size() != y.text.size()) return x.text.size() > y.text.size();
    }
    return a.segments.size() > b.segments.size();
}

void Router::reserve(std::size_t routes) {
    routes_.reserve(routes);
    by_shape_.reserve(routes);
}

std::expected<void, std::string> Router::add(std::string_view route_path, std::size_t value) {
    auto route = parse(route_path);
    if (!route) return std::unexpected(route.error());
    std::string shape = shape_key(*route);
    if (auto same = by_shape_.find(shape); same != by_shape_.end()) {
        const std::string& existing = routes_[same->second].path;
        if (existing == route_path)
            return std::unexpected("handlers are already registered for path '" + std::string(route_path) + "'");
        return std::unexpected("'" + std::string(route_path) + "' conflicts with the route '" + existing + "'");
    }

    const std::size_t position = routes_.size();
    by_shape_.emplace(std::move(shape), position);
    if (std::any_of(route->segments.begin(), route->segments.end(),
                    [](const Segment& segment) { return segment.kind != Kind::literal; }))
        pattern_routes_.push_back(position);
    route->value = value;
    routes_.push_back(std::move(*route));
    return {};
}

// A route without parameters that matches is always the most specific: wherever another matching
// route differs from it, that route has a parameter or a catch-all.
const std::size_t* Router::match(std::string_view path) const {
    if (!path.starts_with('/')) return nullptr;
    if (auto literal = by_shape_.find(literal_shape_key(path)); literal != by_shape_.end())
        return &routes_[literal->second].value;
    const Route* best = nullptr;
    for (std::size_t position : pattern_routes_) {
        const Route& route = routes_[position];
        if (matches(route, path) && (best == nullptr || more_specific(route, *best))) best = &route;
    }
    return best ? &best->value : nullptr;
}

bool Router::has_trailing_slash_twin(std::string_view path) const {
    if (path == "/" || match(path) != nullptr) return false;
    if (path.ends_with('/')) return match(path.substr(0, path.size() - 1)) != nullptr;
    return match(std::string(path) + "/") != nullptr;
}

}  // namespace jobhook
