/*
 * Checks the proof a webhook carries in its webhook-id, webhook-timestamp and webhook-signature
 * headers. Most tests go through check, which fills in the published example and lets each case
 * change the signature, the clock, the timestamp or the id. Success gives the time of signing and
 * failure gives a reason in words. The last test goes through check_hook_proof, where this proof
 * stands beside others such as a GitLab token.
 */
#include "job/standard_signature.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "job/hook_proof.hpp"

namespace jobhook {
namespace {

// The example the Standard Webhooks specification publishes.
constexpr std::string_view kSecret = "whgxl_GkQU2h4JPWokZwrDPK2CPUAMx9UaZoTo";
constexpr std::string_view kId = "msg_p5jXN8AQM9LWM0D4loKWxJek";
constexpr std::string_view kTimestamp = "1614265330";
// The same moment as kTimestamp, as a number. Tests pass it as the current time, so results do not
// depend on the real clock.
constexpr std::int64_t kSignedAt = 1614265330;
constexpr std::string_view kBody = R"({"test": 2432232314})";
constexpr std::string_view kSignature = "v1,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=";

// The defaults make a valid request, so a case that changes one argument shows the effect of that
// one alone.
std::expected<std::int64_t, std::string> check(std::string_view signature, std::int64_t now = kSignedAt,
                                       std::string_view timestamp = kTimestamp, std::string_view id = kId) {
    return check_standard_signature({id, timestamp, signature}, kSecret, kBody, now);
}

TEST(StandardSignature, ThePublishedExampleIsProved) {
    // The value is the time of signing, and the comparison fails if there is an error instead. The
    // limit of 300 seconds is inclusive; a case further down is refused at 301.
    EXPECT_EQ(check(kSignature), kSignedAt);
    EXPECT_TRUE(check(kSignature, kSignedAt + 300)) << "five minutes late still passes";
    EXPECT_TRUE(check(kSignature, kSignedAt - 300)) << "five minutes early still passes";
}

TEST(StandardSignature, AnyOneOfSeveralSignaturesProves) {
    const std::string wrong = "v1,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    const std::string lists[] = {
        wrong + " " + std::string(kSignature),
        std::string(kSignature) + " " + wrong,
        "v1a,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE= " + std::string(kSignature),
        "v1,%%% " + std::string(kSignature) + "  ",
    };
    // One matching v1 entry is enough wherever it stands. A wrong one, one of another version, one
    // that is not base64 and extra spaces do not spoil the list.
    for (const std::string& list : lists) EXPECT_TRUE(check(list)) << list;
}

TEST(StandardSignature, KeysAWhsecSecretWithItsBytesAndAnyOtherWithItsText) {
    // AAEC is base64 for the bytes 0, 1 and 2. The length is given because the leading zero byte
    // would otherwise end the string at once.
    EXPECT_EQ(standard_signature_key("whsec_AAEC"), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(standard_signature_key("s3cret"), "s3cret");
    // What follows the prefix is not base64, so the whole text is the key, prefix included.
    EXPECT_EQ(standard_signature_key("whsec_not base64!"), "whsec_not base64!");

    // The signed text is the id, the timestamp and the body joined by dots.
    const HmacDigest digest = hmac_sha256("s3cret", "msg_1.5.body");
    // Base64 turns every three bytes, or a part of three, into four characters: 32 bytes make 11
    // groups and so 44 characters.
    std::string encoded(4 * ((digest.size() + 2) / 3), '\0');
    // A zero byte is written after the 44 characters, and it falls on the string's own terminator.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest.data(), static_cast<int>(digest.size()));
    EXPECT_TRUE(check_standard_signature({"msg_1", "5", "v1," + encoded}, "s3cret", "body", 5));
    // With the prefix the key is no longer the plain text s3cret, so the same signature does not
    // match.
    EXPECT_FALSE(check_standard_signature({"msg_1", "5", "v1," + encoded}, "whsec_s3cret", "body", 5));
}

TEST(StandardSignature, RefusalsSayWhatFailed) {
    // The timestamp one second later is well within the time limit, but it is part of the signed
    // text, so it fails as a mismatch and not as stale.
    const struct {
        std::string_view signature;
        std::int64_t now;
        std::string_view timestamp;
        std::string_view id;
        std::string_view reason;
    } cases[] = {
        {"v1,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", kSignedAt, kTimestamp, kId,
         "webhook-signature does not match the payload"},
        {kSignature, kSignedAt, "1614265331", kId, "webhook-signature does not match the payload"},
        {kSignature, kSignedAt, kTimestamp, "msg_other", "webhook-signature does not match the payload"},
        {"v2,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=", kSignedAt, kTimestamp, kId,
         "webhook-signature holds no v1 signature"},
        {kSignature, kSignedAt, kTimestamp, "", "webhook-signature comes without webhook-id"},
        {kSignature, kSignedAt, "", kId, "webhook-signature comes without webhook-timestamp"},
        {kSignature, kSignedAt, "-1614265330", kId, "webhook-timestamp is not a number of seconds"},
        {kSignature, kSignedAt, "1614265330.0", kId, "webhook-timestamp is not a number of seconds"},
        // Stale and future: the distance in whole minutes, rounded to the nearest.
        {kSignature, kSignedAt + 420, kTimestamp, kId, "the signature's time is 7 minutes off"},
        {kSignature, kSignedAt - 420, kTimestamp, kId, "the signature's time is 7 minutes off"},
        {kSignature, kSignedAt + 301, kTimestamp, kId, "the signature's time is 5 minutes off"},
        {kSignature, kSignedAt + 449, kTimestamp, kId, "the signature's time is 7 minutes off"},
        {kSignature, kSignedAt + 450, kTimestamp, kId, "the signature's time is 8 minutes off"},
        {kSignature, kSignedAt - 86400, kTimestamp, kId, "the signature's time is 1440 minutes off"},
    };
    // The minutes round at the half: 449 seconds are 7.48 minutes and give 7, while 450 are 7.5
    // and give 8. At 301 seconds the reason says 5 minutes although the limit has been passed.
    for (const auto& c : cases) {
        auto proof = check(c.signature, c.now, c.timestamp, c.id);
        // This has to stop the test, since error() may not be read from a result that holds a
        // value.
        ASSERT_FALSE(proof) << c.reason;
        EXPECT_EQ(proof.error(), c.reason);
    }
}

TEST(StandardSignature, AProofAmongTheOthersNamesItsDelivery) {
    const SignatureHeaders headers{.standard = {kId, kTimestamp, kSignature}};
    // The proof hands back the id and the signing time, which together tell one delivery from
    // another.
    auto proof = check_hook_proof(headers, RequestPayload{}, kSecret, kBody, kSignedAt);
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->webhook_id, kId);
    EXPECT_EQ(proof->signed_at, kSignedAt);

    // A failed one is the reason given, though a GitLab token is tried after it.
    const SignatureHeaders stale{.gitlab_token = "wrong", .standard = {kId, kTimestamp, kSignature}};
    // 600 seconds late is past the limit and reads as 10 minutes.
    auto refused = check_hook_proof(stale, RequestPayload{}, kSecret, kBody, kSignedAt + 600);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the signature's time is 10 minutes off");

    // Another proof carries no delivery to remember.
    auto by_token = check_hook_proof({.gitlab_token = kSecret}, RequestPayload{}, kSecret, kBody, kSignedAt);
    // The token is the secret itself and signs nothing, so the proof succeeds with an empty
    // webhook_id.
    ASSERT_TRUE(by_token);
    EXPECT_TRUE(by_token->webhook_id.empty());
}

}  // namespace
}  // namespace jobhook
