/*
 * Feeds complete request heads to a parser and looks at the two things it tells its caller:
 * whether the head is refused, and whether a body is still to come. The framing cases differ in
 * their Content-Length and Transfer-Encoding lines alone, and the last test reads back the stored
 * request. A parser serves one head here, so the cases share no state.
 */
#include "http/request_parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace jobhook {
namespace {

// A body is framed by Content-Length or by chunked as the last coding; any other
// Transfer-Encoding would leave the bytes after the head to be read as a second request.
TEST(RequestParser, AcceptsOnlyFramingThatTellsWhereTheBodyEnds) {
    const struct {
        std::string lines;
        bool accepted;
        bool body;
    } cases[] = {
        {"", true, false},
        {"Content-Length: 5\r\n", true, true},
        {"Transfer-Encoding: chunked\r\n", true, true},
        {"Transfer-Encoding: gzip, chunked\r\n", true, true},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: CHUNKED\r\n", true, true},
        {"Transfer-Encoding: gzip\r\n", false, false},
        {"Transfer-Encoding: xchunked\r\n", false, false},
        {"Transfer-Encoding: chunked, identity\r\n", false, false},
        {"Transfer-Encoding: chunked, chunked\r\n", false, false},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", false, false},
        {"Transfer-Encoding:\r\n", false, false},
        {"Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", false, false},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", false, false},
    };
    // The blank line that ends the head is added here, so a case with empty lines is still a
    // complete head.
    for (const auto& c : cases) {
        RequestParser parser;
        auto error = parser.put_head("POST /deploy HTTP/1.1\r\nHost: x\r\n" + c.lines + "\r\n");
        EXPECT_EQ(!error, c.accepted) << c.lines << error.message();
        if (c.accepted) {
            // With just the head put in, a parser that is not done is one that waits for a body. A
            // refused head has no such state to ask about, so `body` goes unread in those cases.
            EXPECT_EQ(!parser.is_done(), c.body) << c.lines;
        }
    }

    RequestParser http10;
    // put_head returns an error code, so true means refused.
    EXPECT_TRUE(http10.put_head("POST /deploy HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"))
        << "HTTP/1.0 has no transfer codings";
}

TEST(RequestParser, KeepsTheHeadAsReceived) {
    RequestParser parser;
    const std::string long_value(70'000, 'v');
    ASSERT_FALSE(parser.put_head("GET /a%20b?x=1 HTTP/1.0\r\nX-Long: " + long_value + "\r\nhost:  y \r\n\r\n"));
    EXPECT_TRUE(parser.is_done());
    EXPECT_EQ(parser.request.method, "GET");
    EXPECT_EQ(parser.request.target, "/a%20b?x=1");
    // The version is held as major times ten plus minor, so HTTP/1.0 is 10.
    EXPECT_EQ(parser.request.version, 10u);
    ASSERT_EQ(parser.request.headers.size(), 2u);
    EXPECT_EQ(parser.request.headers[0].second.size(), long_value.size());
    // The name keeps the letter case it came in, while the spaces around the value are cut: "  y "
    // becomes "y".
    EXPECT_EQ(parser.request.headers[1], (std::pair<std::string, std::string>{"host", "y"}));
}

}  // namespace
}  // namespace jobhook
