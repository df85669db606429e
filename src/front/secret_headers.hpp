#pragma once
// The request headers that can carry a secret: whatever prints a request's headers (the recovery
// block, in every mode) shows their values as "*". A feature that reads a new credential from a
// header names it here. Signatures (X-Gitea-Signature, X-Hub-Signature-256) are digests of the
// body, not secrets, and stay readable for diagnosis.
#include <array>
#include <string_view>

#include <boost/beast/core/string.hpp>

namespace jobhook {

inline constexpr std::array<std::string_view, 4> kSecretHeaders = {
    "Authorization",
    "Proxy-Authorization",
    "Cookie",
    "X-Gitlab-Token",  // GitLab's hook secret, sent as it is
};

// A listed header, or any header whose name says it holds a token (X-Auth-Token, X-Api-Token):
// hiding one too many in a failure report costs nothing.
inline bool is_secret_header(std::string_view name) {
    for (std::string_view secret : kSecretHeaders)
        if (boost::beast::iequals(name, secret)) return true;
    for (std::size_t at = 0; at + 5 <= name.size(); ++at)
        if (boost::beast::iequals(name.substr(at, 5), "token")) return true;
    return false;
}

}  // namespace jobhook
