/*
 * Calls cors_layer directly with a lambda in place of the rest of the chain and looks at what it
 * leaves on the reply. A request without a foreign Origin passes untouched, a foreign one passes
 * with an allow header, and a foreign OPTIONS is answered on the spot. The second test checks that
 * the header is set before the next step runs.
 */
#include "front/cors.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace jobhook {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Compared as a vector, so the order of the lines counts as well as their content. The age is in
// seconds: 43200 is 12 hours.
const Headers kPreflightHeaders = {
    {"Access-Control-Allow-Methods", "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS"},
    {"Access-Control-Allow-Headers", "Origin,Content-Length,Content-Type"},
    {"Access-Control-Max-Age", "43200"},
    {"Access-Control-Allow-Origin", "*"},
};
const Headers kSimpleHeaders = {{"Access-Control-Allow-Origin", "*"}};

TEST(CorsLayer, AnswersPreflightsAndMarksForeignOrigins) {
    const struct {
        const char* name;
        std::string method;
        std::optional<std::string> origin;
        // Whether the layer calls the next step or ends the request itself.
        bool passes_on;
        int status;
        Headers headers;
    } cases[] = {
        {"no Origin", "GET", std::nullopt, true, 200, {}},
        {"empty Origin", "GET", "", true, 200, {}},
        {"same origin over http", "GET", "http://example.com:8080", true, 200, {}},
        {"same origin over https", "GET", "https://example.com:8080", true, 200, {}},
        {"other port", "GET", "http://example.com", true, 200, kSimpleHeaders},
        {"letter case differs", "GET", "http://Example.com:8080", true, 200, kSimpleHeaders},
        {"other scheme", "GET", "ftp://example.com:8080", true, 200, kSimpleHeaders},
        {"foreign GET", "GET", "https://gitea.test", true, 200, kSimpleHeaders},
        {"foreign POST", "POST", "https://gitea.test", true, 200, kSimpleHeaders},
        {"preflight", "OPTIONS", "https://gitea.test", false, 204, kPreflightHeaders},
        {"OPTIONS without Origin", "OPTIONS", std::nullopt, true, 200, {}},
        {"OPTIONS from same origin", "OPTIONS", "http://example.com:8080", true, 200, {}},
    };
    for (const auto& c : cases) {
        Request request{.method = c.method, .target = "/deploy", .path = "/deploy"};
        request.headers.emplace_back("Host", "example.com:8080");
        // No value leaves the header out, while "" sends an empty one; both must count as no
        // origin.
        if (c.origin) request.headers.emplace_back("Origin", *c.origin);
        Reply reply;
        Context context{request, reply};
        bool passed_on = false;
        cors_layer(context, [&](Context&) { passed_on = true; });

        EXPECT_EQ(passed_on, c.passes_on) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.headers, c.headers) << c.name;
        EXPECT_TRUE(reply.body.empty()) << c.name;
        // Only the preflight's 204 is final; in the other rows the reply stays open for the
        // endpoint.
        EXPECT_EQ(reply.committed, !c.passes_on) << c.name;
    }
}

TEST(CorsLayer, AllowOriginIsOnTheReplyBeforeTheEndpointRuns) {
    Request request{.method = "GET", .target = "/missing", .path = "/missing"};
    request.headers = {{"Host", "example.com"}, {"Origin", "https://gitea.test"}};
    Reply reply;
    Context context{request, reply};
    // An endpoint may finish the reply itself, so a header added after it returned could come too
    // late. Its 404 must not drop the header either.
    cors_layer(context, [](Context& inner) {
        EXPECT_EQ(inner.reply.header("Access-Control-Allow-Origin"), "*");
        inner.reply.status = 404;
    });
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
}

}  // namespace
}  // namespace jobhook
