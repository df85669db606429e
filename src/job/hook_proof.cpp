/*
 * Decides whether a request proves that its sender knows the job's secret. check_hook_proof tries
 * the proofs the request carries in a fixed order: Standard Webhooks signature, hex digests,
 * GitLab token, then the secret inside the payload. The first match returns at once, while a
 * mismatch is only noted, so a stale header does not spoil a good proof further down.
 */
#include "job/hook_proof.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "text/hex.hpp"
#include "text/same_secret.hpp"

namespace jobhook {

namespace {

// Hex digests are compared without regard to letter case, in constant time.
bool same_hex_digest(std::string_view given, const std::string& expected) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so a shorter value must not
    // reach it.
    if (given.size() != expected.size()) return false;
    std::string lowered(given);
    // Only the given digest needs lowering, as hmac_sha256_hex writes lower case: 'A' (65) + 32 is
    // 'a' (97).
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c); });
    return CRYPTO_memcmp(lowered.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

HmacDigest hmac_sha256(std::string_view key, std::string_view data) {
    HmacDigest digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest.data(), &length);
    return digest;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
    std::string hex;
    for (unsigned char byte : hmac_sha256(key, data)) append_hex(hex, byte, 2);
    return hex;
}

std::expected<HookProof, std::string> check_hook_proof(const SignatureHeaders& headers, const RequestPayload& payload,
                                                       std::string_view secret, std::string_view body,
                                                       std::int64_t now) {
    std::optional<std::string> first_fault;
    auto fault = [&](std::string reason) {
        if (!first_fault) first_fault = std::move(reason);
    };

    // Tried first because it alone yields a webhook-id: were another proof to return before it,
    // run_job would not look for an earlier delivery and a retry would run the job again.
    if (!headers.standard.signature.empty()) {
        auto proved = check_standard_signature(headers.standard, secret, body, now);
        if (proved) return HookProof{headers.standard.id, *proved};
        fault(std::move(proved.error()));
    }

    const std::string_view gitea = headers.gitea;
    const std::string_view hub = headers.hub;
    if (!gitea.empty() || !hub.empty()) {
        const std::string_view text = payload.text ? std::string_view(*payload.text) : std::string_view();
        std::vector<std::string> expected{hmac_sha256_hex(secret, text)};
        // A form body such as payload=%7B%7D differs from its decoded text {} and gets a second
        // digest; a JSON body equal to its text needs just one.
        if (!body.empty() && body != text) expected.push_back(hmac_sha256_hex(secret, body));
        auto matches = [&](std::string_view given) {
            return std::ranges::any_of(expected, [&](const std::string& digest) { return same_hex_digest(given, digest); });
        };
        if (!gitea.empty()) {
            if (matches(gitea)) return {};
            fault("X-Gitea-Signature does not match the payload");
        }
        if (!hub.empty()) {
            // The prefix is 7 characters long and must be in lower case; the hex after it may be
            // in either case.
            if (hub.starts_with("sha256=") && matches(hub.substr(7))) return {};
            fault(hub.starts_with("sha256=") ? "X-Hub-Signature-256 does not match the payload"
                                             : "X-Hub-Signature-256 does not start with sha256=");
        }
    }

    if (!headers.gitlab_token.empty()) {
        if (same_secret(headers.gitlab_token, secret)) return {};
        fault("X-Gitlab-Token does not match the secret");
    }

    // Any header tried above has already left its fault, so the "no signature header" wording
    // below reaches the caller only when there was none.
    if (const auto& read = payload.read) {
        if (!*read)
            fault("the payload cannot be read");
        else if ((*read)->secret.empty())
            fault("no signature header and no secret in the payload");
        else if (same_secret((*read)->secret, secret))
            return {};
        else
            fault("the payload's secret does not match");
    }
    return std::unexpected(first_fault.value_or("no signature header and no payload"));
}

}  // namespace jobhook
