#pragma once
// Who may see the run pages: a request that carries `runs.token`, as a bearer token or as the
// password of HTTP Basic (any user name, so that a browser can log in).
#include <string_view>

namespace jobhook {

// Whether an Authorization header's value carries the token. The comparison takes the same time
// whatever part of the token a guess gets right; an empty token is carried by nothing.
bool carries_token(std::string_view authorization, std::string_view token);

}  // namespace jobhook
