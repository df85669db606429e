#include "front/http_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <string>

namespace jobhook {
namespace {

using TestStream = boost::beast::test::stream;

// One connection over an in-memory stream: the client sends `request` and closes its side; the
// replies are what the server wrote back once the I/O loop has run out of work.
class HttpSessionTest : public ::testing::Test {
protected:
    HttpSessionTest() {
        EXPECT_TRUE(setup_.router.add("/job", 0));
        setup_.endpoints.push_back([](Context& context) {
            context.reply.body = ByteBuffer("ran " + std::string(context.request.header("X-Tag").substr(0, 3)));
        });
    }

    std::string serve(const std::string& request) {
        boost::asio::io_context io;
        TestStream server_side(io);
        TestStream client(io);
        server_side.connect(client);
        boost::asio::write(client, boost::asio::buffer(request));
        client.close();
        std::make_shared<HttpSession<TestStream>>(std::move(server_side), setup_, "127.0.0.1")->start();
        io.run();
        return std::string(client.str());
    }

    ServerSetup setup_;
};

TEST_F(HttpSessionTest, JobReplyIsWrittenBeforeTheLoopRunsDry) {
    EXPECT_EQ(serve("GET /job HTTP/1.1\r\nX-Tag: abc\r\nConnection: close\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nran abc");
}

}  // namespace
}  // namespace jobhook
