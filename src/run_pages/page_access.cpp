#include "run_pages/page_access.hpp"

#include <boost/beast/core/string.hpp>
#include <optional>
#include <string>

#include "text/base64.hpp"
#include "text/same_secret.hpp"
#include "text/trimmed.hpp"

namespace jobhook {

bool carries_token(std::string_view authorization, std::string_view token) {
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
    const std::size_t colon = user_and_password->find(':');
    if (colon == std::string::npos) return false;
    return same_secret(std::string_view(*user_and_password).substr(colon + 1), token);
}

}  // namespace jobhook
