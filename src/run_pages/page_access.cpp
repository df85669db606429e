/*
 * Answers two separate questions about a request from its headers alone: whether it carries a
 * given token, and whether it was sent from the service's own pages or by a script. The second
 * does not look at the token's value, so an action needs both answers.
 */
#include "run_pages/page_access.hpp"

#include <boost/beast/core/string.hpp>
#include <optional>
#include <string>

#include "text/base64.hpp"
#include "text/same_secret.hpp"
#include "text/trimmed.hpp"

namespace jobhook {

bool carries_token(std::string_view authorization, std::string_view token) {
    // An unset token must match nothing, not even empty credentials.
    if (token.empty()) return false;
    authorization = trimmed(authorization);
    const std::size_t space = authorization.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view scheme = authorization.substr(0, space);
    const std::string_view credentials = trimmed(authorization.substr(space + 1));
    if (boost::beast::iequals(scheme, "Bearer")) return same_secret(credentials, token);
    if (!boost::beast::iequals(scheme, "Basic")) return false;
    std::optional<std::string> user_and_password = decode_base64(credentials);
    if (!user_and_password) return false;
    // Cut at the first colon, so the password may hold more of them: "any:a:b" gives "a:b".
    const std::size_t colon = user_and_password->find(':');
    if (colon == std::string::npos) return false;
    return same_secret(std::string_view(*user_and_password).substr(colon + 1), token);
}

namespace {

// "http://host:port" or "https://host:port", the origin part of an Origin or Referer value.
bool names_host(std::string_view url, std::string_view host) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.size() < scheme.size() || !boost::beast::iequals(url.substr(0, scheme.size()), scheme)) continue;
        std::string_view rest = url.substr(scheme.size());
        rest = rest.substr(0, rest.find('/'));
        return !host.empty() && boost::beast::iequals(rest, host);
    }
    return false;
}

}  // namespace

bool from_own_origin(const RequestOrigin& request) {
    if (boost::beast::iequals(trimmed(request.sec_fetch_site), "same-origin")) return true;
    // An Origin decides alone, without a look at the Referer. The value "null", which browsers
    // send for an opaque origin, has no scheme and is refused.
    if (!request.origin.empty()) return names_host(trimmed(request.origin), request.host);
    if (!request.referer.empty()) {
        const std::string_view referer = trimmed(request.referer);
        // An origin alone, "http://host:port", ends the authority too.
        const std::size_t scheme_end = referer.find("://");
        if (scheme_end == std::string_view::npos) return false;
        return names_host(referer, request.host);
    }
    // A browser that sends Sec-Fetch-Site with another value, and neither Origin nor Referer, is
    // refused here even with a Bearer header.
    if (!request.sec_fetch_site.empty()) return false;
    const std::string_view authorization = trimmed(request.authorization);
    // 7 is the length of "Bearer "; something must follow it.
    return authorization.size() > 7 && boost::beast::iequals(authorization.substr(0, 7), "Bearer ");
}

}  // namespace jobhook
