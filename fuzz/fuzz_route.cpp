// Route cleaning, the route table and request targets. The input is lines: up to the first empty
// line, job names whose route paths are added to a router; after it, request targets whose paths
// are matched against it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_target.hpp"
#include "front/router.hpp"

namespace {

using namespace jobhook;

void check(bool condition) {
    if (!condition) std::abort();
}

bool has_pattern_syntax(std::string_view path) { return path.find_first_of(":*\\") != std::string_view::npos; }

// A cleaned path is rooted, has no empty, "." or ".." segment and no "/" at its end, and cleans to
// itself.
void check_clean(std::string_view cleaned) {
    check(cleaned.starts_with('/'));
    if (cleaned != "/") {
        check(!cleaned.ends_with('/'));
        check(cleaned.find("//") == std::string_view::npos);
        for (std::size_t start = 1; start <= cleaned.size();) {
            std::size_t slash = std::min(cleaned.find('/', start), cleaned.size());
            std::string_view segment = cleaned.substr(start, slash - start);
            check(segment != "." && segment != "..");
            start = slash + 1;
        }
    }
    check(clean_path(cleaned) == cleaned);
}

void check_lookup(const Router& router, std::string_view path) {
    const std::size_t* found = router.match(path);
    if (router.has_trailing_slash_twin(path)) check(found == nullptr && path != "/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = std::min(input.find('\n', start), input.size());
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }

    Router router;
    std::vector<std::pair<std::string, std::size_t>> literals;
    std::size_t line = 0;
    for (; line < lines.size() && !lines[line].empty(); ++line) {
        std::string_view name = lines[line];
        check_clean(clean_path(name));
        std::string route_path = route_path_for_job(name);
        check(route_path.starts_with('/'));
        check(route_path.ends_with('/') == (name.ends_with('/') || route_path == "/"));
        if (router.add(route_path, line) && !has_pattern_syntax(route_path)) literals.emplace_back(route_path, line);
    }
    // A plain route path is matched by itself, and no pattern is more specific than it.
    for (const auto& [path, value] : literals) {
        const std::size_t* found = router.match(path);
        check(found != nullptr && *found == value);
        check(!router.has_trailing_slash_twin(path));
    }

    for (++line; line < lines.size(); ++line) {
        std::string_view target = lines[line];
        check_lookup(router, target);
        auto parsed = parse_request_target(target);
        if (!parsed) continue;
        check(parsed->has_query || parsed->raw_query.empty());
        check_lookup(router, parsed->path);
    }
    return 0;
}
