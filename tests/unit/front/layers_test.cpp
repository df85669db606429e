/*
 * Tests the choice of coloured output and the stack of layers that front_layers builds. The chain
 * is run once with an endpoint that throws and once with a preflight that stops early. Both runs
 * read the order of the layers from its effects: the access line is complete each time, so the
 * logger encloses the other two.
 */
#include "front/layers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace jobhook {
namespace {

TEST(ColourWanted, OnlyForATerminalThatIsNotDumb) {
    EXPECT_TRUE(colour_wanted(true, "xterm-256color"));
    // A null pointer is what getenv returns for an unset TERM; unset and empty both allow colour
    // on a terminal.
    EXPECT_TRUE(colour_wanted(true, nullptr));
    EXPECT_TRUE(colour_wanted(true, ""));
    EXPECT_FALSE(colour_wanted(true, "dumb"));
    EXPECT_FALSE(colour_wanted(false, "xterm-256color"));
    EXPECT_FALSE(colour_wanted(false, nullptr));
}


// The three layers in front of an endpoint, as for every route of the server.
TEST(FrontLayers, RunInOrderAccessRecoveryCors) {
    const auto layers = front_layers({.mode = Mode::release, .colour = false});
    // Stops the test at once, since the checks below rely on this exact stack.
    ASSERT_EQ(layers.size(), 3u);

    Request request{.method = "GET", .target = "/deploy", .path = "/deploy", .peer_address = "10.0.0.7", .client_address = "10.0.0.7"};
    request.headers = {{"Host", "example.com"}, {"Origin", "https://gitea.test"}};
    Reply reply;
    Context context{request, reply};
    // The failure block goes to standard error, so the capture has to span the whole run of the
    // chain.
    testing::internal::CaptureStderr();
    run_chain(layers, [](Context& inner) {
        EXPECT_EQ(inner.reply.header("Access-Control-Allow-Origin"), "*");  // CORS ran before
        throw std::runtime_error("boom");
    }, context);
    std::string block = testing::internal::GetCapturedStderr();

    EXPECT_EQ(reply.status, 500);  // the recovery layer ran inside the access logger
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
    EXPECT_NE(context.access_line.find("| 500 |"), std::string::npos) << context.access_line;
    // The address has 8 characters and is padded to 15, hence 7 blanks plus the separating one.
    EXPECT_NE(context.access_line.find("|        10.0.0.7 | GET      \"/deploy\"\n"), std::string::npos)
        << context.access_line;
    EXPECT_NE(block.find("boom"), std::string::npos);
}

TEST(FrontLayers, PreflightIsLoggedWithoutReachingTheEndpoint) {
    const auto layers = front_layers({.mode = Mode::debug, .colour = true});
    Request request{.method = "OPTIONS", .target = "/any", .path = "/any"};
    request.headers = {{"Host", "example.com"}, {"Origin", "https://gitea.test"}};
    Reply reply;
    Context context{request, reply};
    bool endpoint_ran = false;
    // The CORS layer answers without calling on, yet control returns through the logger, which
    // then sees the 204.
    run_chain(layers, [&](Context&) { endpoint_ran = true; }, context);

    EXPECT_FALSE(endpoint_ran);
    EXPECT_EQ(reply.status, 204);
    EXPECT_NE(context.access_line.find("|\x1b[97;42m 204 \x1b[0m|"), std::string::npos) << context.access_line;
    // OPTIONS fills the 7 characters of the method column, so only the one blank follows it.
    EXPECT_NE(context.access_line.find("|\x1b[90;47m OPTIONS \x1b[0m \"/any\"\n"), std::string::npos)
        << context.access_line;
}

}  // namespace
}  // namespace jobhook
