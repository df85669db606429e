/*
 * Covers what happens when an endpoint throws: the reply that is left, the block written to
 * standard error and the debug line on standard output. The first tests check the text builders,
 * request_head_text and recovery_block, on fixed input. The others go through serve, which runs
 * the real recovery and CORS layers around an endpoint and collects the results. A lost
 * connection, a reply already committed and an ordinary failure each have their own outcome.
 */
#include "front/recovery.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "front/access_log.hpp"
#include "front/cors.hpp"
#include "log/logger.hpp"

namespace jobhook {
namespace {

// Carries credentials under names in mixed letter case, a query with a secret, and Host in second
// place, so masking, cutting and reordering all show in the printed head.
Request sample_request() {
    Request request{.method = "GET", .target = "/deploy?payload=secret", .path = "/deploy",
                    .raw_query = "payload=secret", .has_query = true, .version = 11};
    request.headers = {{"User-Agent", "Gitea"},
                       {"Host", "example.com"},
                       {"Authorization", "Bearer abc"},
                       {"proxy-authorization", "Basic xyz"},
                       {"Cookie", "session=1"},
                       {"x-gitlab-token", "gl-secret"},
                       {"X-Auth-Token", "proxy-secret"},
                       {"X-Hub-Signature-256", "sha256=00ff"},
                       {"Origin", "https://gitea.test"}};
    return request;
}

TEST(RequestHeadText, MasksCredentialsAndDropsTheQuery) {
    // Host moves to the front; the other lines keep their order and spelling. Credential values
    // become "*", but the signature stays readable. The first line is built from the path and not
    // from the target, which drops the query.
    EXPECT_EQ(request_head_text(sample_request()),
              "GET /deploy HTTP/1.1\r\n"
              "Host: example.com\r\n"
              "User-Agent: Gitea\r\n"
              "Authorization: *\r\n"
              "proxy-authorization: *\r\n"
              "Cookie: *\r\n"
              "x-gitlab-token: *\r\n"
              "X-Auth-Token: *\r\n"
              "X-Hub-Signature-256: sha256=00ff\r\n"
              "Origin: https://gitea.test\r\n"
              "\r\n");

    Request odd{.method = "GET", .target = "/x", .path = "/x"};
    odd.headers = {{"User-Agent", "a\xC2\x9B" "2J\xFF"}};  // a C1 control and a byte that is no UTF-8
    EXPECT_EQ(request_head_text(odd), "GET /x HTTP/1.1\r\nUser-Agent: a\\u009b2J\\xff\r\n\r\n");

    Request old{.method = "POST", .target = "/x", .path = "/x", .version = 10};
    // Without headers only the request line and the closing blank line remain.
    EXPECT_EQ(request_head_text(old), "POST /x HTTP/1.0\r\n\r\n");
}

TEST(RecoveryBlock, LayoutPerModeAndForALostPeer) {
    // One instant serves both the expected and the real text; reading the clock twice could give
    // different times.
    const auto now = std::chrono::system_clock::now();
    const std::string open = "\n\n\x1b[31m" + log_time_prefix(now);
    const std::string first = "[Recovery] " + access_time_text(now) + " failure caught while serving:\n";
    const std::string head = request_head_text(sample_request());
    const Request request = sample_request();
    // In order: the failure's text, whether the peer was lost, and the stack trace.
    const CaughtFailure failure{"disk on fire", false, "main.cpp:1 (0x1)\n"};

    EXPECT_EQ(recovery_block(Mode::release, request, failure, now),
              open + first + "disk on fire\nmain.cpp:1 (0x1)\n\x1b[0m\n");
    EXPECT_EQ(recovery_block(Mode::test, request, failure, now),
              open + first + "disk on fire\nmain.cpp:1 (0x1)\n\x1b[0m\n");
    // Debug mode alone puts the request head between the first line and the failure's text.
    EXPECT_EQ(recovery_block(Mode::debug, request, failure, now),
              open + first + head + "\ndisk on fire\nmain.cpp:1 (0x1)\n\x1b[0m\n");

    // For a lost peer the mode makes no difference: no "[Recovery]" line and no trace, but the
    // request head is shown even in release mode. This is why the masking has to hold in every
    // mode.
    const CaughtFailure lost{"write: Broken pipe", true, "main.cpp:1 (0x1)\n"};
    for (Mode mode : {Mode::release, Mode::test, Mode::debug}) {
        const std::string block = recovery_block(mode, request, lost, now);
        EXPECT_EQ(block, open + "write: Broken pipe\n" + head + "\x1b[0m\n");
        for (std::string_view secret : {"Bearer abc", "Basic xyz", "session=1", "gl-secret", "proxy-secret"})
            EXPECT_EQ(block.find(secret), std::string::npos) << secret;
    }
}

// Runs the recovery layer and the CORS layer in front of the endpoint, as the server does.
struct Recovered {
    Reply reply;
    // Copied from the context, which ends with serve.
    std::vector<std::string> errors;
    std::string block;  // standard error
    std::string debug;  // standard output
};

// Runs one request through the chain and hands back all it left behind. The context refers to
// out.reply, so the reply is filled in place.
Recovered serve(Mode mode, const Handler& endpoint) {
    Request request = sample_request();
    Recovered out;
    Context context{request, out.reply};
    // Recovery comes first and so encloses the CORS layer: it catches what passes through that
    // layer, and the allow header is already set when the failure arrives.
    Layer layers[] = {recovery_layer(mode), cors_layer};
    // Both streams are captured, because the block and the debug warning go to different ones.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    run_chain(layers, endpoint, context);
    out.debug = testing::internal::GetCapturedStdout();
    out.block = testing::internal::GetCapturedStderr();
    out.errors = context.errors;
    return out;
}

// Kept out of line so that it has a stack frame of its own for the trace to name.
[[gnu::noinline]] void fail_deep_inside() {
    throw std::runtime_error("disk on fire");
}

TEST(RecoveryLayer, AnswersAFailureWithAnEmpty500) {
    const struct {
        const char* name;
        Handler endpoint;
        // An exception derived from std::exception is described by what(), another by its type.
        std::string text;
    } cases[] = {
        {"runtime_error", [](Context&) { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"bad_alloc", [](Context&) { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"not an std::exception", [](Context&) { throw 42; }, "exception of type int"},
    };
    for (const auto& c : cases) {
        // A header and part of a body are in place before the throw, so the checks below show that
        // the layer clears them and does not send half a report with the 500.
        Recovered out = serve(Mode::release, [&](Context& context) {
            context.reply.set_header("Content-Type", "text/plain");
            context.reply.body.append("half a report");
            c.endpoint(context);
        });
        EXPECT_EQ(out.reply.status, 500) << c.name;
        EXPECT_TRUE(out.reply.body.empty()) << c.name;
        EXPECT_TRUE(out.reply.committed) << c.name;
        using Headers = std::vector<std::pair<std::string, std::string>>;
        // Content-Type is gone while the CORS header has survived; without it a browser would hide
        // the 500 from a page of another origin.
        EXPECT_EQ(out.reply.headers, (Headers{{"Access-Control-Allow-Origin", "*"}})) << c.name;
        // The list of errors is kept for lost peers; an ordinary failure appears in the block
        // only.
        EXPECT_TRUE(out.errors.empty()) << c.name;
        EXPECT_NE(out.block.find(" failure caught while serving:\n" + c.text + "\n"), std::string::npos)
            << c.name << "\n" << out.block;
        EXPECT_EQ(out.block.find("Authorization"), std::string::npos) << "no request head in release mode";
        EXPECT_TRUE(out.block.starts_with("\n\n\x1b[31m")) << c.name;
        EXPECT_TRUE(out.block.ends_with("\x1b[0m\n")) << c.name;
        EXPECT_EQ(out.debug, "") << c.name;
    }
}

TEST(RecoveryLayer, TraceStartsWhereTheFailureWasThrown) {
    Recovered out = serve(Mode::release, [](Context&) { fail_deep_inside(); });
    EXPECT_NE(out.block.find("recovery_test.cpp:"), std::string::npos) << out.block;
    EXPECT_NE(out.block.find("fail_deep_inside()"), std::string::npos) << out.block;
    // The trace quotes the source line, so this text must change along with the throw statement in
    // fail_deep_inside.
    EXPECT_NE(out.block.find(": throw std::runtime_error(\"disk on fire\");\n"), std::string::npos) << out.block;
    // The first frame is the throwing function, not the recovery layer that caught it.
    std::size_t trace = out.block.find("disk on fire\n") + 13;
    // The 13 added above is the length of "disk on fire" and its line feed, so the search for the
    // catching frame begins in the trace. If that frame is not listed, find returns npos, the
    // largest value, and the check still holds.
    EXPECT_LT(out.block.find("fail_deep_inside()"), out.block.find("recover(", trace)) << out.block;
}

TEST(RecoveryLayer, DebugModeShowsTheMaskedRequestHead) {
    Recovered out = serve(Mode::debug, [](Context&) { throw std::runtime_error("disk on fire"); });
    EXPECT_EQ(out.reply.status, 500);
    // The head follows the first line directly, with Host moved ahead of User-Agent.
    EXPECT_NE(out.block.find("failure caught while serving:\nGET /deploy HTTP/1.1\r\nHost: example.com\r\n"),
              std::string::npos) << out.block;
    EXPECT_NE(out.block.find("Authorization: *\r\n"), std::string::npos);
    EXPECT_EQ(out.block.find("Bearer abc"), std::string::npos);
    EXPECT_EQ(out.block.find("session=1"), std::string::npos);
    EXPECT_EQ(out.block.find("secret"), std::string::npos);  // the query, the GitLab and proxy tokens
}

TEST(RecoveryLayer, LostPeerIsRecordedWithoutAStatus) {
    // The two rows use different exception classes, one from Boost and one from the standard
    // library; both must be recognised by their error code.
    const struct {
        const char* name;
        Handler endpoint;
    } cases[] = {
        {"broken pipe",
         [](Context&) { throw boost::system::system_error(boost::asio::error::broken_pipe, "write"); }},
        {"connection reset",
         [](Context&) { throw std::system_error(ECONNRESET, std::generic_category(), "read"); }},
    };
    for (const auto& c : cases) {
        Recovered out = serve(Mode::release, c.endpoint);
        // 200 is the value a new Reply starts with. It stays, uncommitted, because nobody is left
        // to receive a 500.
        EXPECT_EQ(out.reply.status, 200) << c.name;
        EXPECT_FALSE(out.reply.committed) << c.name;
        ASSERT_EQ(out.errors.size(), 1u) << c.name;
        // The recorded error and the start of the block are the same text.
        EXPECT_NE(out.block.find(out.errors[0] + "\nGET /deploy HTTP/1.1\r\n"), std::string::npos)
            << c.name << "\n" << out.block;
        EXPECT_EQ(out.block.find("[Recovery]"), std::string::npos) << c.name;
        EXPECT_TRUE(out.block.ends_with("\r\n\r\n\x1b[0m\n")) << c.name;
    }
}

TEST(RecoveryLayer, OtherSystemErrorsAreFailures) {
    // Same class as in the connection reset row, but a full disk says nothing about the peer: the
    // code decides, not the type.
    Recovered out = serve(Mode::release, [](Context&) {
        throw std::system_error(ENOSPC, std::generic_category(), "write");
    });
    EXPECT_EQ(out.reply.status, 500);
    EXPECT_TRUE(out.errors.empty());
}

TEST(RecoveryLayer, CommittedReplyKeepsItsStatus) {
    for (Mode mode : {Mode::debug, Mode::release}) {
        // Once committed, the reply may be on its way to the client, so status and body have to
        // stay as they are. The failure is still written to standard error.
        Recovered out = serve(mode, [](Context& context) {
            context.reply.status = 202;
            context.reply.body.append("report");
            context.reply.committed = true;
            throw std::runtime_error("after the reply");
        });
        EXPECT_EQ(out.reply.status, 202);
        EXPECT_EQ(out.reply.body.view(), "report");
        EXPECT_NE(out.block.find("after the reply"), std::string::npos);
        // The warning names both codes, the 202 that was kept and the 500 that was wanted, and
        // appears in debug mode only.
        EXPECT_EQ(out.debug, mode == Mode::debug ? "[jobhook-debug] [WARNING] Headers were already written. "
                                                   "Wanted to override status code 202 with 500\n"
                                                 : "");
    }
}

TEST(RecoveryLayer, QuietWhenNothingFails) {
    // Debug mode is the most talkative, so silence here shows that a normal return adds no output.
    Recovered out = serve(Mode::debug, [](Context& context) { context.reply.status = 204; });
    EXPECT_EQ(out.reply.status, 204);
    EXPECT_EQ(out.block, "");
    EXPECT_EQ(out.debug, "");
}

}  // namespace
}  // namespace jobhook
