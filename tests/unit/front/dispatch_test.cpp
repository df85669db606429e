/*
 * Feeds requests to dispatch_request with a small router and checks the decision: run a job,
 * redirect, unmatched or refuse. The first test covers requests that can be read, along with the
 * decoded path, the route number, whether the body is kept and whether the client waits for a 100
 * reply. The second covers requests that are refused with status 400 before any route is looked
 * up.
 */
#include "front/dispatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jobhook {
namespace {

using Kind = Dispatch::Kind;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The least that HTTP/1.1 accepts: one Host line, whatever its value.
const Headers kHost{{"Host", "x"}};

// The number given to add comes back as Dispatch::route. The router is returned by value, so
// ASSERT_TRUE, which needs a void function, cannot be used here.
Router routes() {
    Router router;
    EXPECT_TRUE(router.add("/deploy", 0));
    EXPECT_TRUE(router.add("/web/build", 1));
    EXPECT_TRUE(router.add("/hook/:name", 2));
    EXPECT_TRUE(router.add("/site/", 3));
    return router;
}

TEST(Dispatch, DecidesFromTheRequestAndTheRoutes) {
    const Router router = routes();
    // "/dep%6Coy" is matched after decoding, as %6C is "l", and the query plays no part. A missing
    // or surplus final slash leads to a redirect for GET only: POST "/deploy/" is unmatched. Paths
    // are compared with their letter case.
    const struct {
        std::string method, target;
        // Major and minor digit in one number: 11 is HTTP/1.1, 10 is HTTP/1.0.
        unsigned version;
        Headers headers;
        Kind kind;
        // Compared for run_job rows only; the 0 in the others has no meaning.
        std::size_t route;
        std::string path;
        // The default lets most rows leave the value out.
        bool send_continue = false;
    } cases[] = {
        {"GET", "/deploy", 11, kHost, Kind::run_job, 0, "/deploy"},
        {"GET", "/dep%6Coy?payload=%7B%7D", 11, kHost, Kind::run_job, 0, "/deploy"},
        {"GET", "http://elsewhere/web/build", 11, kHost, Kind::run_job, 1, "/web/build"},
        {"GET", "/hook/anything", 11, kHost, Kind::run_job, 2, "/hook/anything"},
        {"GET", "/deploy", 10, {}, Kind::run_job, 0, "/deploy"},
        {"GET", "/deploy/", 11, kHost, Kind::redirect, 0, "/deploy/"},
        {"GET", "/site", 11, kHost, Kind::redirect, 0, "/site"},
        {"HEAD", "/deploy", 11, kHost, Kind::unmatched, 0, "/deploy"},
        {"POST", "/deploy", 11, kHost, Kind::run_job, 0, "/deploy"},
        {"POST", "/deploy/", 11, kHost, Kind::unmatched, 0, "/deploy/"},
        {"PUT", "/deploy", 11, kHost, Kind::unmatched, 0, "/deploy"},
        {"OPTIONS", "*", 11, kHost, Kind::unmatched, 0, "*"},
        {"GET", "/Deploy", 11, kHost, Kind::unmatched, 0, "/Deploy"},
        {"GET", "/deploy", 11, {{"host", ""}}, Kind::run_job, 0, "/deploy"},
        {"GET", "/deploy", 11, {{"Host", "x"}, {"EXPECT", "100-Continue"}}, Kind::run_job, 0, "/deploy", true},
        {"GET", "/deploy", 10, {{"Expect", "100-continue"}}, Kind::run_job, 0, "/deploy", false},
    };
    for (const auto& c : cases) {
        Request request{.method = c.method, .target = c.target, .version = c.version, .headers = c.headers};
        Dispatch got = dispatch_request(request, router);
        EXPECT_EQ(got.kind, c.kind) << c.method << " " << c.target;
        if (c.kind == Kind::run_job) {
            EXPECT_EQ(got.route, c.route) << c.target;
            EXPECT_EQ(got.keeps_body, c.method == "POST") << "only a POST's body carries a payload";
        }
        EXPECT_EQ(got.target.path, c.path) << c.target;
        // The wish for a 100 reply is read without regard to letter case and ignored for HTTP/1.0.
        EXPECT_EQ(got.send_continue, c.send_continue) << c.target << " HTTP/" << c.version / 10 << "." << c.version % 10;
    }
}

// RFC 9112 section 3.2: HTTP/1.1 needs exactly one Host line, HTTP/1.0 at most one; a target that
// cannot be read is refused as well. Nothing is routed for a refusal.
TEST(Dispatch, RefusesWhatCannotBeFramedOrRead) {
    const Router router = routes();
    // A second Host line is refused even when it repeats the first, and "HOST" counts as the same
    // name. "X-Host" does not stand in for it. "%zz" is no valid escape, and "deploy" lacks the
    // leading slash.
    const struct {
        std::string target;
        unsigned version;
        Headers headers;
    } cases[] = {
        {"/deploy", 11, {}},
        {"/deploy", 11, {{"X-Host", "x"}}},
        {"/deploy", 11, {{"Host", "x"}, {"Host", "x"}}},
        {"/deploy", 11, {{"Host", "x"}, {"HOST", "y"}}},
        {"/deploy", 10, {{"Host", "x"}, {"Host", "y"}}},
        {"/a%zz", 11, kHost},
        {"deploy", 11, kHost},
    };
    for (const auto& c : cases) {
        Request request{.method = "GET", .target = c.target, .version = c.version, .headers = c.headers};
        Dispatch got = dispatch_request(request, router);
        EXPECT_EQ(got.kind, Kind::refuse) << c.target << " with " << c.headers.size() << " header lines";
        EXPECT_EQ(got.status, 400) << c.target;
        // The path stays empty even where "/deploy" itself was readable, so a refusal carries no
        // path to act on.
        EXPECT_EQ(got.target.path, "") << c.target;
    }
}

}  // namespace
}  // namespace jobhook
