/*
 * Splits the raw target into path and query first and decodes only the path afterwards, so an
 * escaped "?" never starts a query: "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1".
 */
#include "http/request_target.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

namespace jobhook {

std::expected<RequestTarget, std::string> parse_request_target(std::string_view target) {
    std::string_view raw_path;
    RequestTarget parsed;
    if (target.starts_with('/')) {
        std::size_t question = target.find('?');
        raw_path = target.substr(0, question);
        if (question != std::string_view::npos) {
            parsed.has_query = true;
            parsed.raw_query = target.substr(question + 1);
        }
    } else if (target == "*") {
        raw_path = target;
    } else {
        auto absolute = boost::urls::parse_absolute_uri(target);
        if (!absolute) return std::unexpected("malformed request target");
        raw_path = absolute->encoded_path();
        if (raw_path.empty()) raw_path = "/";
        parsed.has_query = absolute->has_query();
        parsed.raw_query = absolute->encoded_query();
    }
    // An origin-form path has not been checked until here; decode() needs valid escapes, so "/a%2"
    // fails first.
    auto encoded = boost::urls::make_pct_string_view(raw_path);
    if (!encoded) return std::unexpected("invalid escape in request path");
    parsed.path = encoded->decode();
    return parsed;
}

}  // namespace jobhook
