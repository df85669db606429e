/*
 * Hashes both texts to digests of one fixed size, as CRYPTO_memcmp compares equal lengths in a
 * time that does not depend on where they differ.
 */
#include "text/same_secret.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>

namespace jobhook {

bool same_secret(std::string_view offered, std::string_view secret) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> a{}, b{};
    SHA256(reinterpret_cast<const unsigned char*>(offered.data()), offered.size(), a.data());
    SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), b.data());
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace jobhook
