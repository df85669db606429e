#pragma once
// Taking a request target apart: the percent-decoded path that routing matches, and the raw query.
#include <expected>
#include <string>
#include <string_view>

namespace jobhook {

struct RequestTarget {
    std::string path;       // percent-decoded, otherwise unchanged ("//", "." and ".." stay)
    std::string raw_query;  // after the first "?", still encoded
    bool has_query = false;
};

// Accepts the origin form ("/a%20b?x=1"), the absolute form ("http://host/a?x=1") and "*".
// Fails, with a reason, on any other form or a "%" not followed by two hex digits in the path.
std::expected<RequestTarget, std::string> parse_request_target(std::string_view target);

}  // namespace jobhook
