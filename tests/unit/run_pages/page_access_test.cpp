#include "run_pages/page_access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jobhook {
namespace {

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
    EXPECT_FALSE(carries_token("Bearer ", ""));
    EXPECT_FALSE(carries_token("Basic dTo=", ""));  // "u:"
}

}  // namespace
}  // namespace jobhook
