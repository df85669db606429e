#pragma once
// Who may see the run pages: a request that carries `runs.token`, as a bearer token or as the
// password of HTTP Basic (any user name, so that a browser can log in).
#include <string_view>

namespace jobhook {

// Whether an Authorization header's value carries the token. The comparison takes the same time
// whatever part of the token a guess gets right; an empty token is carried by nothing.
bool carries_token(std::string_view authorization, std::string_view token);

// The headers that tell where a request that acts on a run came from.
struct RequestOrigin {
    std::string_view host;             // Host: the service as the request reached it
    std::string_view origin;           // Origin
    std::string_view referer;          // Referer
    std::string_view sec_fetch_site;   // Sec-Fetch-Site
    std::string_view authorization;    // Authorization
};

// Whether an action comes from the service's own pages, or from a script: a browser sends its Basic
// credentials with a form that any other site posts to the service, so those alone prove nothing.
// Its Origin (or, without one, its Referer) names the service's own origin, http or https with the
// Host it was sent to, or Sec-Fetch-Site says same-origin; a request with none of the three must
// carry a Bearer token, which no browser adds by itself.
bool from_own_origin(const RequestOrigin& request);

}  // namespace jobhook
