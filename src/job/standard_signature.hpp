#pragma once
// Standard Webhooks signatures, as GitLab sends them with its signing token (and other senders
// too): headers `webhook-id`, `webhook-timestamp` (seconds since the epoch) and
// `webhook-signature`, a space-separated list of "v1,<base64>" entries, one of which must be the
// HMAC-SHA256 of "<id>.<timestamp>.<raw body>".
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace jobhook {

struct StandardSignature {
    std::string_view id;         // webhook-id
    std::string_view timestamp;  // webhook-timestamp
    std::string_view signature;  // webhook-signature
};

// How far the signature's time may be from the service's clock, either way; also how long a proved
// delivery is remembered, so that a captured one cannot be sent again while its time still passes.
inline constexpr std::chrono::seconds kSignatureTimeWindow = std::chrono::minutes(5);

// The HMAC key of a secret: the bytes a "whsec_<base64>" secret stands for, any other's text.
std::string standard_signature_key(std::string_view secret);

// Whether the signature proves the delivery at `now` (seconds since the epoch); if so, the
// signature's time. The error says what failed ("the signature's time is 7 minutes off": the
// distance rounded to the nearest whole minute), never the secret or a digest.
std::expected<std::int64_t, std::string> check_standard_signature(const StandardSignature& headers,
                                                                  std::string_view secret, std::string_view body,
                                                                  std::int64_t now);

}  // namespace jobhook
