/*
 * Builds the run pages' replies on a common base that commits the body and then adds the headers.
 * The more specific forms call it first and set their own headers afterwards.
 */
#include "run_pages/page_replies.hpp"

namespace jobhook {

void reply_run_page(Reply& reply, int status, std::string_view content_type, std::string_view body) {
    reply.commit(status, content_type, ByteBuffer(body));
    reply.set_header("Cache-Control", "no-store");
    reply.set_header("X-Content-Type-Options", "nosniff");
}

void reply_run_page_html(Reply& reply, std::string_view html, std::string_view policy) {
    reply_run_page(reply, 200, "text/html; charset=utf-8", html);
    reply.set_header("Content-Security-Policy", policy);
}

void reply_unauthorized(Reply& reply) {
    reply_run_page(reply, 401, kPlainText, "401 unauthorized\n");
    reply.set_header("WWW-Authenticate", "Basic realm=\"jobhook runs\"");
}

// commit_not_found writes this reply instead of reply_run_page, so the two common headers are set
// again here.
void reply_no_such_page(Reply& reply) {
    commit_not_found(reply);
    reply.set_header("Cache-Control", "no-store");
    reply.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace jobhook
