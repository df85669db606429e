#include "run_pages/page_access.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <boost/beast/core/string.hpp>
#include <optional>
#include <string>

#include "text/base64.hpp"

namespace jobhook {
namespace {

using Digest = std::array<unsigned char, 32>;

std::optional<Digest> sha256(std::string_view bytes) {
    Digest digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size())
        return std::nullopt;
    return digest;
}

// Digests of equal size are compared in constant time, so that neither the token's length nor how
// much of it a guess matched shows in the time of the answer.
bool same_secret(std::string_view offered, std::string_view token) {
    auto a = sha256(offered);
    auto b = sha256(token);
    return a && b && CRYPTO_memcmp(a->data(), b->data(), a->size()) == 0;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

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
