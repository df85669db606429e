#pragma once
// Signed hooks: with a secret configured, a job runs only for a request that proves it comes from
// the git server that knows the secret.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "job/standard_signature.hpp"
#include "payload/payload.hpp"

namespace jobhook {

// The values of the request's signature headers; empty when absent.
struct SignatureHeaders {
    std::string_view gitea;  // X-Gitea-Signature
    std::string_view hub;    // X-Hub-Signature-256
    std::string_view gitlab_token;  // X-Gitlab-Token
    StandardSignature standard;     // webhook-id, webhook-timestamp, webhook-signature
};

// What proved a request.
struct HookProof {
    // The webhook-id of a delivery proved by its Standard Webhooks signature, which must not run a
    // second time, and its signature's time; empty for the other proofs.
    std::string_view webhook_id;
    std::int64_t signed_at = 0;
};

// Accepted proofs, any one of them: a Standard Webhooks signature (see standard_signature) whose
// time is within kSignatureTimeWindow of `now`, seconds since the epoch; an X-Gitea-Signature header holding the hex HMAC-SHA256, keyed
// with the secret, of the payload's text or of the raw body (a git server may sign the JSON it
// puts in a form, or the body as sent); an X-Hub-Signature-256 header holding "sha256=" and that
// digest; an X-Gitlab-Token header equal to the secret; a readable push payload whose `secret`
// equals the secret. The payload must have been read with its text kept; the body is empty for a
// GET. Comparisons take the same time whatever they compare. The error says which proof was
// missing or wrong (the first one tried of those the request carries), never the secret or a
// digest.
std::expected<HookProof, std::string> check_hook_proof(const SignatureHeaders& headers, const RequestPayload& payload,
                                                       std::string_view secret, std::string_view body,
                                                       std::int64_t now);

using HmacDigest = std::array<unsigned char, 32>;

// The HMAC-SHA256 of data keyed with key, and the same in lower-case hex.
HmacDigest hmac_sha256(std::string_view key, std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

}  // namespace jobhook
