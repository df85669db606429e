/*
 * Sorts requests by their Origin header into three paths: passed on untouched, answered on the
 * spot without calling next, or passed on with one header added.
 */
#include "front/cors.hpp"

#include <string_view>

namespace jobhook {

namespace {

// Same origin: the Origin names the Host the request was sent to, byte for byte.
bool is_same_origin(std::string_view origin, std::string_view host) {
    auto names_host = [&](std::string_view scheme) {
        return origin.size() == scheme.size() + host.size() && origin.starts_with(scheme) &&
               origin.substr(scheme.size()) == host;
    };
    return names_host("http://") || names_host("https://");
}

}  // namespace

void cors_layer(Context& context, const Handler& next) {
    const Request& request = context.request;
    std::string_view origin = request.header("Origin");
    if (origin.empty() || is_same_origin(origin, request.header("Host"))) {
        next(context);
        return;
    }

    Reply& reply = context.reply;
    if (request.method == "OPTIONS") {
        reply.set_header("Access-Control-Allow-Methods", "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS");
        reply.set_header("Access-Control-Allow-Headers", "Origin,Content-Length,Content-Type");
        // In seconds: 12 hours.
        reply.set_header("Access-Control-Max-Age", "43200");
        reply.set_header("Access-Control-Allow-Origin", "*");
        reply.commit(204, {}, ByteBuffer());
        return;
    }
    // Set before next, so the header is in place when something further in commits the reply.
    reply.set_header("Access-Control-Allow-Origin", "*");
    next(context);
}

}  // namespace jobhook
