#include "http/http_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <string>

#include "front/front.hpp"

namespace jobhook {
namespace {

using TestStream = boost::beast::test::stream;

// One connection over an in-memory stream: the client sends `request` and closes its side; the
// replies are what the server wrote back once the I/O loop has run out of work.
class HttpSessionTest : public ::testing::Test {
protected:
    HttpSessionTest() {
        auto routes = std::make_shared<RouteTable>();
        EXPECT_TRUE(routes->add("/job", [this](Context& context) {
            ++runs_;
            context.reply.body = ByteBuffer("ran " + std::string(context.request.header("X-Tag").substr(0, 3)));
        }));
        EXPECT_TRUE(routes->add("/echo", [](Context& context) { context.reply.body = ByteBuffer(context.request.body); }));
        front_.routes.replace(routes);
        setup_.dispatch = [this](Request& request) { return front_.handle(request); };
        setup_.head_timeout = std::chrono::seconds(60);
        setup_.head_memory_mib = 256;
        setup_.idle_timeout = std::chrono::minutes(2);
        setup_.body_limit = 1024 * 1024;
    }

    // read_size: the most the server gets from one read.
    std::string serve(const std::string& request, std::size_t read_size = std::size_t(-1)) {
        boost::asio::io_context io;
        TestStream server_side(io);
        server_side.read_size(read_size);
        TestStream client(io);
        server_side.connect(client);
        boost::asio::write(client, boost::asio::buffer(request));
        client.close();
        std::make_shared<HttpSession<TestStream>>(std::move(server_side), setup_, "127.0.0.1")->start();
        io.run();
        return std::string(client.str());
    }

    Front front_;
    ServerSetup setup_;
    std::atomic<int> runs_{0};
};

TEST_F(HttpSessionTest, JobReplyIsWrittenBeforeTheLoopRunsDry) {
    EXPECT_EQ(serve("GET /job HTTP/1.1\r\nHost: x\r\nX-Tag: abc\r\nConnection: close\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nran abc");
}

TEST_F(HttpSessionTest, ServesHeaderLinesLongerThan64KiB) {
    const std::string long_value(70'000, 'v');
    const std::string long_name(70'000, 'n');
    std::string reply = serve("GET /job HTTP/1.1\r\nHost: x\r\nX-Tag: " + long_value + "\r\n" + long_name +
                              ": x\r\n\r\nGET /job HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nran vvv")) << reply.substr(0, 200);
    EXPECT_TRUE(reply.ends_with("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nran ")) << reply.substr(0, 200);
}

// A job's POST gets its body whole, whether it comes in pieces or chunked, and what follows it is
// the next request; a body past the limit is refused before the client is asked to send it.
TEST_F(HttpSessionTest, APostBodyIsKeptForTheHandlerWithinItsLimit) {
    setup_.body_limit = 10;
    const std::string next = "GET /job HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nran ";
    for (std::size_t read_size : {std::size_t(1), std::size_t(3), std::size_t(-1)}) {
        EXPECT_EQ(serve("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789" + next, read_size),
                  "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789" + second)
            << read_size;
        EXPECT_EQ(serve("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n" + next, read_size),
                  "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde" + second)
            << read_size;
    }
    const std::string too_large = "HTTP/1.1 413 Content Too Large\r\n";
    std::string reply = serve("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 11\r\n\r\n");
    EXPECT_TRUE(reply.starts_with(too_large)) << reply;
    reply = serve("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n5\r\nghijk\r\n0\r\n\r\n");
    EXPECT_TRUE(reply.starts_with(too_large)) << reply;
    EXPECT_EQ(unfinished_heads().held(), 0u) << "a refused body gives its memory back";
    // Another method's body is read and dropped, as before.
    EXPECT_EQ(serve("PUT /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\nConnection: close\r\n\r\n01234567890123456789"),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 18\r\nConnection: close\r\n\r\n404 page not found");
}

// The end of a head may arrive split across reads at any point, and a second request may follow
// in the same read as the first one's end.
TEST_F(HttpSessionTest, HeadsArrivingInPiecesAreServedAlike) {
    const std::string two = "GET /job HTTP/1.1\r\nHost: x\r\nX-Tag: one\r\n\r\n"
                            "GET /job HTTP/1.1\r\nHost: x\r\nX-Tag: two\r\n\r\n";
    const std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nran one"
                                 "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nran two";
    for (std::size_t read_size : {1, 2, 3, 5, 31, 33, 4096}) EXPECT_EQ(serve(two, read_size), expected) << read_size;
    EXPECT_EQ(serve("GET /job HTTP/1.1\r\nX-Tag: x\r\nBad line\r\n\r\n", 3).substr(0, 24), "HTTP/1.1 400 Bad Request");
}

TEST_F(HttpSessionTest, HeadLimitIsExact) {
    const std::string line = "GET /job HTTP/1.1\r\nHost: x\r\n";
    const std::string end = "\r\n\r\n";
    const std::size_t filler = kRequestHeadLimit - line.size() - std::string("X-Tag: ").size() - end.size();
    std::string at_limit = line + "X-Tag: " + std::string(filler, 'f') + end;
    ASSERT_EQ(at_limit.size(), kRequestHeadLimit);
    EXPECT_TRUE(serve(at_limit).starts_with("HTTP/1.1 200 OK\r\n"));

    std::string over_limit = line + "X-Tag: " + std::string(filler + 1, 'f') + end;
    EXPECT_EQ(serve(over_limit),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 35\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
}

// A request whose framing could hide a second request is answered 400 and nothing after it is
// served, the job after it included.
TEST_F(HttpSessionTest, SmugglingAttemptsAreRefusedAndNothingFollows) {
    const std::string second = "GET /job HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string attempts[] = {
        "GET /job HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
        "GET /job HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n",
        "GET /job HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "GET /job HTTP/1.1\r\n\r\n",
        "GET /job HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
        "GET /job HTTP/1.1\r\nHost: x\r\nX-Tag: a\r\n " + std::string(5000, 'b') + "\r\n\r\n",
    };
    for (const std::string& attempt : attempts) {
        for (std::size_t read_size : {std::size_t(7), std::size_t(-1)}) {
            EXPECT_EQ(serve(attempt + second, read_size),
                      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Content-Length: 15\r\nConnection: close\r\n\r\n400 Bad Request")
                << attempt.substr(0, 80) << " read " << read_size;
        }
    }
    EXPECT_EQ(runs_.load(), 0);
}

// What an unfinished head holds counts against the limit on all of them together, and is given
// back when the head is refused or complete.
TEST_F(HttpSessionTest, HeadsPastTheMemoryLimitAreRefused) {
    setup_.head_memory_mib = 1;
    const std::string big = "GET /job?q=" + std::string(1024 * 1024, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(serve(big),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 23\r\nConnection: close\r\n\r\n503 Service Unavailable");
    EXPECT_EQ(unfinished_heads().held(), 0u);

    const std::string fits = "GET /job?q=" + std::string(400 * 1024, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_TRUE(serve(fits, 4096).starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(unfinished_heads().held(), 0u);
    EXPECT_EQ(runs_.load(), 1);
}

}  // namespace
}  // namespace jobhook
