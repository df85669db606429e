/*
 * Exercises check_hook_proof, which accepts a request when a signature header matches its payload
 * or when the payload itself carries the secret. request_with and query_of build the requests, and
 * hmac_sha256_hex makes the digests they are signed with. A refusal comes back as an error text,
 * which is compared word for word.
 */
#include "hook_proof.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

constexpr const char* kSecret = "s3cret";
constexpr const char* kPayload = R"({"secret":"s3cret","commits":[]})";

Request request_with(std::string raw_query, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request request;
    request.method = "GET";
    request.path = "/deploy";
    request.raw_query = std::move(raw_query);
    // Derived from the text, so this helper cannot build a request with a bare question mark.
    request.has_query = !request.raw_query.empty();
    request.headers = std::move(headers);
    return request;
}

std::string query_of(std::string_view payload) {
    std::string query = "payload=";
    // Every byte is escaped, letters included, so the check has to decode the payload before it
    // can use it. The unsigned type keeps bytes from 0x80 up at two hex digits, which with the
    // percent sign and the terminator fill the four chars.
    for (unsigned char c : payload) {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        query += escaped;
    }
    return query;
}

TEST(HookProof, HmacSha256MatchesTheStandardVector) {
    // The other tests compute their digests with this same function, so an error in it could go
    // unnoticed there; this fixed value would show it.
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HookProof, AcceptsEachKindOfProof) {
    // The signature covers the decoded JSON, not the percent-encoded query.
    const std::string digest = hmac_sha256_hex(kSecret, R"({"commits":[]})");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string signed_query = query_of(R"({"commits":[]})");
    // Header names and hex digits match in either case. The last entry has no payload at all and
    // passes because its signature covers the empty string.
    const Request accepted[] = {
        request_with(signed_query, {{"X-Gitea-Signature", digest}}),
        request_with(signed_query, {{"x-gitea-signature", upper}}),
        request_with(signed_query, {{"X-Hub-Signature-256", "sha256=" + digest}}),
        request_with(query_of(kPayload)),
        // A wrong signature does not spoil a right payload secret: any one proof is enough.
        request_with(query_of(kPayload), {{"X-Gitea-Signature", std::string(64, '0')}}),
        request_with("", {{"X-Gitea-Signature", hmac_sha256_hex(kSecret, "")}}),
    };
    for (const Request& request : accepted)
        EXPECT_TRUE(check_hook_proof(request, kSecret)) << request.raw_query;
}

TEST(HookProof, RefusesWithAReasonThatGivesNothingAway) {
    // Right text, wrong key: only the key can be what makes these signatures fail.
    const std::string digest = hmac_sha256_hex("other", R"({"commits":[]})");
    // Each reason names the step that failed. "S3CRET" is refused because the payload's secret is
    // compared case-sensitively, and "[1]" counts as unreadable although it is valid JSON, since
    // it is no object.
    const std::pair<Request, const char*> refused[] = {
        {request_with(""), "no signature header and no payload"},
        {request_with("x=1"), "no signature header and no payload"},
        {request_with(query_of(R"({"commits":[]})")), "no signature header and no secret in the payload"},
        {request_with(query_of(R"({"secret":"S3CRET"})")), "the payload's secret does not match"},
        {request_with(query_of("[1]")), "the payload cannot be read"},
        {request_with(query_of(R"({"commits":[]})"), {{"X-Gitea-Signature", digest}}),
         "X-Gitea-Signature does not match the payload"},
        {request_with(query_of(R"({"commits":[]})"), {{"X-Hub-Signature-256", "sha256=" + digest}}),
         "X-Hub-Signature-256 does not match the payload"},
        {request_with(query_of(R"({"commits":[]})"), {{"X-Hub-Signature-256", digest}}),
         "X-Hub-Signature-256 does not start with sha256="},
    };
    for (const auto& [request, reason] : refused) {
        auto proof = check_hook_proof(request, kSecret);
        ASSERT_FALSE(proof) << request.raw_query;
        EXPECT_EQ(proof.error(), reason);
        EXPECT_EQ(proof.error().find(kSecret), std::string::npos);
    }
}

}  // namespace
}  // namespace jobhook
