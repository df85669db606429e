/*
 * Checks which evidence lets a hook request through: a signature header over the payload or body,
 * a secret inside the payload, or a token header. The helpers turn a payload into an escaped
 * query, look up the headers, and pass both to check_hook_proof as the job endpoint would.
 * Accepted requests need one valid proof; refused ones must name the reason without showing the
 * secret.
 */
#include "job/hook_proof.hpp"

#include <gtest/gtest.h>

#include <boost/beast/core/string.hpp>

namespace jobhook {
namespace {

constexpr const char* kSecret = "s3cret";
// It carries the same secret as kSecret, so it proves itself without a header.
constexpr const char* kPayload = R"({"secret":"s3cret","commits":[]})";

// A request as the job endpoint sees it: its raw query and its headers.
struct HookRequest {
    std::string raw_query;
    std::vector<std::pair<std::string, std::string>> headers;
};

HookRequest request_with(std::string raw_query, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return {std::move(raw_query), std::move(headers)};
}

// Names are matched without regard to letter case, as HTTP requires, and a missing header gives an
// empty view. The view points into `request`, which has to outlive it.
std::string_view header_of(const HookRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (boost::beast::iequals(key, name)) return value;
    return {};
}

std::expected<HookProof, std::string> proof_of(const HookRequest& request) {
    SignatureHeaders signatures{header_of(request, "X-Gitea-Signature"), header_of(request, "X-Hub-Signature-256")};
    // The signatures are computed over the payload's text, so the reader is told to keep it beside
    // the parsed form. The empty body fits a request whose payload came in the query.
    return check_hook_proof(signatures, read_request_payload({.query = request.raw_query, .keep_text = true}), kSecret,
                            {}, 0);
}

// Escapes every byte, so quotes, braces or "&" in the JSON cannot cut the pair short: "{" becomes
// "%7B".
std::string query_of(std::string_view payload) {
    std::string query = "payload=";
    // Unsigned, because a negative char would be widened to an int that prints as more than two
    // hex digits.
    for (unsigned char c : payload) {
        // Room for "%", two hex digits and the terminating zero.
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        query += escaped;
    }
    return query;
}

TEST(HookProof, HmacSha256MatchesTheStandardVector) {
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HookProof, AcceptsEachKindOfProof) {
    // Made over the decoded JSON and not over the escaped query that carries it.
    const std::string digest = hmac_sha256_hex(kSecret, R"({"commits":[]})");
    std::string upper = digest;
    // toupper is defined for unsigned char values and EOF, hence the inner cast. The upper-case
    // digest shows that hex digits match in either case.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string signed_query = query_of(R"({"commits":[]})");
    const HookRequest accepted[] = {
        request_with(signed_query, {{"X-Gitea-Signature", digest}}),
        request_with(signed_query, {{"x-gitea-signature", upper}}),
        request_with(signed_query, {{"X-Hub-Signature-256", "sha256=" + digest}}),
        request_with(query_of(kPayload)),
        // A wrong signature does not spoil a right payload secret: any one proof is enough.
        request_with(query_of(kPayload), {{"X-Gitea-Signature", std::string(64, '0')}}),
        request_with("", {{"X-Gitea-Signature", hmac_sha256_hex(kSecret, "")}}),
    };
    for (const HookRequest& request : accepted)
        EXPECT_TRUE(proof_of(request)) << request.raw_query;
}

TEST(HookProof, RefusesWithAReasonThatGivesNothingAway) {
    // The text is the right one and the key is not, so a mismatch below comes from the key alone.
    const std::string digest = hmac_sha256_hex("other", R"({"commits":[]})");
    const std::pair<HookRequest, const char*> refused[] = {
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
        auto proof = proof_of(request);
        ASSERT_FALSE(proof) << request.raw_query;
        EXPECT_EQ(proof.error(), reason);
        // The reason may end up in a log or a reply, so it must not quote the expected secret.
        EXPECT_EQ(proof.error().find(kSecret), std::string::npos);
    }
}

}  // namespace
}  // namespace jobhook

namespace jobhook {
namespace {

// A form body can be signed in two ways, over the JSON it carries or over the bytes as sent, and
// either is enough. The two digests differ because the form text holds the name "payload=" and the
// escapes.
TEST(HookProof, APostIsProvedByItsBodyItsPayloadTextOrTheGitlabToken) {
    const std::string json = R"({"commits":[]})";
    const std::string form = "payload=%7B%22commits%22%3A%5B%5D%7D";
    RequestPayload payload = read_request_payload({.carrier = PayloadCarrier::form_body, .body = form, .keep_text = true});
    const std::string over_json = hmac_sha256_hex(kSecret, json);
    const std::string over_body = hmac_sha256_hex(kSecret, form);
    EXPECT_TRUE(check_hook_proof({.gitea = over_json}, payload, kSecret, form, 0)) << "the JSON inside a form";
    EXPECT_TRUE(check_hook_proof({.hub = "sha256=" + over_body}, payload, kSecret, form, 0)) << "the body as sent";
    // This payload has no secret of its own, so nothing else can make up for the wrong signature.
    EXPECT_FALSE(check_hook_proof({.gitea = hmac_sha256_hex(kSecret, "other")}, payload, kSecret, form, 0));

    // An empty payload leaves the token as the only possible proof.
    RequestPayload none;
    EXPECT_TRUE(check_hook_proof({.gitlab_token = kSecret}, none, kSecret, "", 0));
    // One character short of the secret: a matching beginning must not be enough.
    auto wrong = check_hook_proof({.gitlab_token = "s3cre"}, none, kSecret, "", 0);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "X-Gitlab-Token does not match the secret");
}

}  // namespace
}  // namespace jobhook
