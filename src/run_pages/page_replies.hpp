#pragma once
// The forms of the run pages' replies. None may be cached, nor read as another type than it says;
// an HTML page may load nothing and run no script.
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace jobhook {

inline constexpr std::string_view kRunPagesPolicy = "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

// A whole reply: status, Content-Type and body, with the headers every run page carries.
void reply_run_page(Reply& reply, int status, std::string_view content_type, std::string_view body);

// The policy of a page with the operator's buttons: its forms post to the service only.
inline constexpr std::string_view kOperatorPagesPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'";

// The same for an HTML page, which also gets the Content-Security-Policy.
void reply_run_page_html(Reply& reply, std::string_view html, std::string_view policy = kRunPagesPolicy);

// 401 with the Basic challenge, so that a browser asks for the token.
void reply_unauthorized(Reply& reply);

// 404 as for any path that nothing serves, with the headers of the run pages.
void reply_no_such_page(Reply& reply);

}  // namespace jobhook
