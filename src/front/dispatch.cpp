#include "front/dispatch.hpp"

#include <boost/beast/core/string.hpp>

namespace jobhook {

namespace {

// One Host line, or none in HTTP/1.0 (RFC 9112 section 3.2).
bool host_lines_fit(const Request& request) {
    std::size_t hosts = 0;
    for (const auto& header : request.headers)
        if (boost::beast::iequals(header.first, "Host")) ++hosts;
    return hosts == 1 || (hosts == 0 && request.version < 11);
}

}  // namespace

Dispatch dispatch_request(const Request& request, const Router& router) {
    const Dispatch bad_request{Dispatch::Kind::refuse, 0, 400, false, false, {}};
    if (!host_lines_fit(request)) return bad_request;
    auto target = parse_request_target(request.target);
    if (!target) return bad_request;

    Dispatch dispatch{Dispatch::Kind::unmatched, 0, 0, false, false, std::move(*target)};
    dispatch.send_continue = request.version >= 11 && boost::beast::iequals(request.header("Expect"), "100-continue");
    // A job's route takes GET, and POST for the deliveries of git servers that only post.
    const bool get = request.method == "GET";
    if (get || request.method == "POST") {
        if (const std::size_t* route = router.match(dispatch.target.path)) {
            dispatch.kind = Dispatch::Kind::run_job;
            dispatch.route = *route;
            dispatch.keeps_body = !get;
        } else if (get && router.has_trailing_slash_twin(dispatch.target.path)) {
            dispatch.kind = Dispatch::Kind::redirect;
        }
    }
    return dispatch;
}

}  // namespace jobhook
