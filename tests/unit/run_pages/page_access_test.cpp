/*
 * Pins down two decisions about a request: whether its Authorization header carries the configured
 * token, and whether it came from the server's own pages. Each is a pure question with a yes or no
 * answer, so the tests are tables of inputs and expected answers with no shared state. A failing
 * row prints its input and the remaining rows still run.
 */
#include "run_pages/page_access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jobhook {
namespace {

// The scheme matches in either letter case and spaces around a Bearer token are dropped, but the
// token itself must match exactly. For Basic, the decoded text splits at its first colon and the
// rest is the password, so "u:s3cret:x" gives "s3cret:x" and fails.
TEST(CarriesToken, BearerOrBasicPasswordWithAnyUser) {
    // "s3cret" is the token; "anyone:s3cret" is YW55b25lOnMzY3JldA==, ":s3cret" is OnMzY3JldA==.
    const struct {
        std::string authorization;
        bool carries;
    } cases[] = {
        {"Bearer s3cret", true},
        {"bearer s3cret", true},
        {"Bearer   s3cret  ", true},
        {"Basic YW55b25lOnMzY3JldA==", true},
        {"basic OnMzY3JldA==", true},            // no user name
        {"Basic dTpzM2NyZXQ6eA==", false},       // "u:s3cret:x": the password runs to the end
        {"Basic czNjcmV0OnU=", false},           // "s3cret:u": the token as the user name
        {"Basic czNjcmV0", false},               // "s3cret" without a colon
        {"Basic not base64!", false},
        {"Bearer s3cre", false},
        {"Bearer s3crett", false},
        {"Bearer S3CRET", false},
        {"Bearer", false},
        {"s3cret", false},
        {"Token s3cret", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(carries_token(c.authorization, "s3cret"), c.carries) << c.authorization;
}

TEST(CarriesToken, AnEmptyTokenIsCarriedByNothing) {
    // Both sides are empty here, so a plain comparison would call them equal and an unset token
    // would admit everyone.
    EXPECT_FALSE(carries_token("Bearer ", ""));
    EXPECT_FALSE(carries_token("Basic dTo=", ""));  // "u:"
}

}  // namespace
}  // namespace jobhook

namespace jobhook {
namespace {

// The rows fix an order of evidence. Sec-Fetch-Site decides first, even against a foreign Origin;
// then Origin, where "null" is refused despite a Bearer token; then Referer; and a Bearer token
// counts only when all three are absent. Hosts compare whole, port included and letter case
// ignored, so "a:10" does not pass for "a:1".
TEST(FromOwnOrigin, OriginRefererFetchSiteOrBearer) {
    const struct {
        RequestOrigin request;
        bool allowed;
    } cases[] = {
        {{.host = "127.0.0.1:8080", .origin = "http://127.0.0.1:8080"}, true},
        {{.host = "hooks.example", .origin = "https://HOOKS.example"}, true},
        {{.host = "127.0.0.1:8080", .origin = "http://127.0.0.1:8081"}, false},
        {{.host = "127.0.0.1:8080", .origin = "http://127.0.0.1:8080.evil.example"}, false},
        {{.host = "127.0.0.1:8080", .origin = "null", .authorization = "Bearer t"}, false},
        // Origin wins over Referer.
        {{.host = "a:1", .origin = "http://b:1", .referer = "http://a:1/runs/4"}, false},
        {{.host = "a:1", .referer = "http://a:1/runs/4"}, true},
        {{.host = "a:1", .referer = "http://a:1"}, true},
        {{.host = "a:1", .referer = "http://a:10/runs/4"}, false},
        {{.host = "a:1", .referer = "a:1/runs"}, false},
        {{.host = "a:1", .origin = "http://b:1", .sec_fetch_site = "same-origin"}, true},
        {{.host = "a:1", .sec_fetch_site = "cross-site", .authorization = "Bearer t"}, false},
        {{.host = "a:1", .sec_fetch_site = "same-site"}, false},
        // Nothing tells where it came from: only a script's Bearer token.
        {{.host = "a:1", .authorization = "Bearer t"}, true},
        {{.host = "a:1", .authorization = "Basic OnQ="}, false},
        {{.host = "a:1"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(from_own_origin(c.request), c.allowed)
            << "host " << c.request.host << ", origin " << c.request.origin << ", referer " << c.request.referer
            << ", sec-fetch-site " << c.request.sec_fetch_site << ", authorization " << c.request.authorization;
}

}  // namespace
}  // namespace jobhook
