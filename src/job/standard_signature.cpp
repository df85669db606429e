/*
 * Checks that a delivery was signed with the shared secret. The id, timestamp and body are joined
 * into the signed text, its HMAC-SHA256 is compared with the v1 entries of the signature header,
 * and last the signed time is held against the clock the caller passes in. Nothing is kept between
 * calls.
 */
#include "job/standard_signature.hpp"

#include <openssl/crypto.h>

#include <charconv>
#include <optional>

#include "job/hook_proof.hpp"
#include "text/base64.hpp"

namespace jobhook {

std::string standard_signature_key(std::string_view secret) {
    constexpr std::string_view kPrefix = "whsec_";
    if (secret.starts_with(kPrefix))
        if (auto bytes = decode_base64(secret.substr(kPrefix.size()))) return *bytes;
    // A secret with the prefix whose remainder does not decode also ends here, and is used whole,
    // prefix included.
    return std::string(secret);
}

namespace {

// The timestamp's seconds; none unless it is a plain decimal number.
std::optional<std::int64_t> signature_time(std::string_view timestamp) {
    std::int64_t seconds = 0;
    auto [end, error] = std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), seconds);
    // from_chars accepts a leading minus, stops at the first other character ("12a" gives 12) and
    // reports overflow through error, so each case has its own test.
    if (timestamp.empty() || timestamp.front() == '-' || error != std::errc() ||
        end != timestamp.data() + timestamp.size())
        return std::nullopt;
    return seconds;
}

}  // namespace

std::expected<std::int64_t, std::string> check_standard_signature(const StandardSignature& headers,
                                                                  std::string_view secret, std::string_view body,
                                                                  std::int64_t now) {
    if (headers.id.empty()) return std::unexpected("webhook-signature comes without webhook-id");
    if (headers.timestamp.empty()) return std::unexpected("webhook-signature comes without webhook-timestamp");
    const std::optional<std::int64_t> time = signature_time(headers.timestamp);
    if (!time) return std::unexpected("webhook-timestamp is not a number of seconds");

    std::string signed_text;
    signed_text.reserve(headers.id.size() + headers.timestamp.size() + body.size() + 2);
    // The timestamp goes in as received, not as the parsed number: "007" must be signed as "007",
    // not "7".
    signed_text.append(headers.id).append(".").append(headers.timestamp).append(".").append(body);
    const HmacDigest digest = hmac_sha256(standard_signature_key(secret), signed_text);

    bool any_v1 = false, matched = false;
    std::string_view rest = headers.signature;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        const std::string_view entry = rest.substr(0, space);
        // Without the npos case, space + 1 would wrap to 0 and the last entry would be read for
        // ever.
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (!entry.starts_with("v1,")) continue;  // other versions, and the empty pieces of double spaces
        any_v1 = true;
        auto given = decode_base64(entry.substr(3));
        // CRYPTO_memcmp reads digest.size() bytes from both sides, so the length is compared
        // first. Its time does not depend on where the bytes differ.
        if (given && given->size() == digest.size() && CRYPTO_memcmp(given->data(), digest.data(), digest.size()) == 0)
            matched = true;
    }
    if (!any_v1) return std::unexpected("webhook-signature holds no v1 signature");
    if (!matched) return std::unexpected("webhook-signature does not match the payload");

    // Checked once the signature holds, so that the time a refusal names is the sender's own.
    const std::int64_t off = *time > now ? *time - now : now - *time;
    // Exactly 300 seconds off still passes. At 390 seconds, 390 / 60 is 6 and the remaining 30
    // round up, so the text says 7 minutes.
    if (off > kSignatureTimeWindow.count())
        return std::unexpected("the signature's time is " + std::to_string(off / 60 + (off % 60 >= 30 ? 1 : 0)) +
                               " minutes off");
    return *time;
}

}  // namespace jobhook
