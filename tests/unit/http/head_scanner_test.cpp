/*
 * Tests an incremental scanner that finds the end of an HTTP request head, or refuses it with
 * status 400 or 431, without needing all its bytes at once. feed takes the next piece and returns
 * the verdict so far. feed_in_pieces replays the same bytes under different cuts, and describe
 * turns verdicts into text for comparison. Once complete or refused, a verdict no longer changes,
 * which the replay relies on when it keeps feeding.
 */
#include "http/head_scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jobhook {
namespace {

using Kind = HeadVerdict::Kind;

// The fields are kind, head size and status: the size is set only for a complete head, the status
// only for a refusal.
const HeadVerdict kNeedMore{Kind::need_more, 0, 0};
const HeadVerdict kBadRequest{Kind::refuse, 0, 400};
const HeadVerdict kTooLarge{Kind::refuse, 0, 431};
HeadVerdict complete(std::size_t size) { return {Kind::complete, size, 0}; }

std::string describe(const HeadVerdict& verdict) {
    // Indexed by the enum's value, so the order here must follow that of Kind.
    const char* kinds[] = {"need_more", "complete", "refuse"};
    return std::string(kinds[static_cast<int>(verdict.kind)]) + " size " + std::to_string(verdict.head_size) +
           " status " + std::to_string(verdict.status);
}

// The cuts are offsets into bytes in ascending order; a smaller one after a larger would make the
// length wrap around. No cuts means everything in one call. Only the last verdict is returned.
HeadVerdict feed_in_pieces(const std::string& bytes, std::size_t limit, const std::vector<std::size_t>& cuts) {
    HeadScanner scanner(limit);
    HeadVerdict verdict;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        verdict = scanner.feed(std::string_view(bytes).substr(from, cut - from));
        from = cut;
    }
    return scanner.feed(std::string_view(bytes).substr(from));
}

// Whatever pieces the bytes come in (whole, cut once anywhere, cut twice around every position,
// one byte at a time), the verdict is the same.
TEST(HeadScanner, VerdictDoesNotDependOnHowTheBytesArrive) {
    const std::string at_limit = "GET /" + std::string(22, 'a') + " HTTP/1.1\r\n\r\n";  // 40 bytes
    // Sizes stop after the empty line: the OPTIONS head counts 41 bytes without "body". With a
    // limit of 40, an unfinished head of 40 bytes is refused, since it needs at least one more,
    // while 39 bytes still wait. Whichever problem comes first in the bytes decides: in the last
    // case the limit is passed before the folded line, so the status is 431 and not 400.
    const struct {
        std::string bytes;
        std::size_t limit;
        HeadVerdict expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 1000, complete(27)},
        {"GET / HTTP/1.0\r\n\r\nGET /next HTTP/1.1\r\n", 1000, complete(18)},
        {"OPTIONS * HTTP/1.1\r\nHost: x\r\nX-Empty:\r\n\r\nbody", 1000, complete(41)},
        {"GET / HTTP/1.1\r\nHost: x\r\n", 1000, kNeedMore},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r", 1000, kNeedMore},
        {"GET", 1000, kNeedMore},
        // Obsolete line folding, and white space before the first header line.
        {"GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n", 1000, kBadRequest},
        {"GET / HTTP/1.1\r\nX-A: a\r\n\tb\r\n\r\n", 1000, kBadRequest},
        {"GET / HTTP/1.1\r\n Host: x\r\n\r\n", 1000, kBadRequest},
        {"GET / HTTP/1.1\r\nX-A: a\r\n " + std::string(5000, 'b'), 10000, kBadRequest},
        // Bare line feeds.
        {"GET / HTTP/1.1\nHost: x\r\n\r\n", 1000, kBadRequest},
        {"GET / HTTP/1.1\r\nHost: x\n\n", 1000, kBadRequest},
        {"GET / HTTP/1.1\r\nHost: x\r\n\n", 1000, kBadRequest},
        {"GET / HTTP/1.1\r\nHost: x\r\r\n\n", 1000, kBadRequest},
        // A request line that does not open with a method, refused before its end.
        {"\x16\x03\x01\x02\x00\x01\x00", 1000, kBadRequest},
        {" / HTTP/1.1\r\n\r\n", 1000, kBadRequest},
        {"GET\r\n\r\n", 1000, kBadRequest},
        {"G(T / HTTP/1.1", 1000, kBadRequest},
        {std::string("GE\0 /", 5), 1000, kBadRequest},
        // The limit counts the whole head, its empty line included.
        {at_limit, 40, complete(40)},
        {at_limit, 39, kTooLarge},
        {at_limit + "GET /", 40, complete(40)},
        {"GET /" + std::string(100, 'a'), 40, kTooLarge},
        {"GET /" + std::string(35, 'a'), 40, kTooLarge},
        {"GET /" + std::string(34, 'a'), 40, kNeedMore},
        {"GETGETGETGETGETGETGETGETGETGETGETGETGETGET", 40, kTooLarge},
        {"GET / HTTP/1.1\r\nX-A: a" + std::string(40, 'a') + "\r\n b\r\n\r\n", 40, kTooLarge},
    };
    for (const auto& c : cases) {
        // Shortened, because one case is over 5000 bytes long.
        const std::string name = "'" + c.bytes.substr(0, 60) + "' limit " + std::to_string(c.limit);
        EXPECT_EQ(describe(feed_in_pieces(c.bytes, c.limit, {})), describe(c.expected)) << name << ", whole";
        // Both ends are included, so an empty first and an empty last piece are tried as well.
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            ASSERT_EQ(describe(feed_in_pieces(c.bytes, c.limit, {cut})), describe(c.expected))
                << name << ", cut at " << cut;
            // The middle piece is two bytes long, so at some position it holds exactly a "\r\n".
            // In the 27-byte request, the cuts 25 and 27 isolate the final one and leave an empty
            // last piece.
            if (cut >= 2) {
                ASSERT_EQ(describe(feed_in_pieces(c.bytes, c.limit, {cut - 2, cut})), describe(c.expected))
                    << name << ", cut at " << cut - 2 << " and " << cut;
            }
        }
        std::vector<std::size_t> every_byte;
        // Starts at 1 and stops before the size, so no piece is empty.
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) every_byte.push_back(cut);
        EXPECT_EQ(describe(feed_in_pieces(c.bytes, c.limit, every_byte)), describe(c.expected))
            << name << ", one byte at a time";
    }
}

TEST(HeadScanner, VerdictStaysOnceGiven) {
    HeadScanner scanner(1000);
    EXPECT_EQ(scanner.feed("GET / HTTP/1.1\r\n"), kNeedMore);
    EXPECT_EQ(scanner.feed("\r\n"), complete(18));
    // These bytes would be refused in a head still being read; here they come after its end and
    // the size stays 16 + 2.
    EXPECT_EQ(scanner.feed(" anything\r\n\r\n"), complete(18));

    HeadScanner refused(1000);
    EXPECT_EQ(refused.feed("GET / HTTP/1.1\r\n "), kBadRequest);
    // The empty line that ends this piece must not turn the refusal into a complete head.
    EXPECT_EQ(refused.feed("Host: x\r\n\r\n"), kBadRequest);
}

}  // namespace
}  // namespace jobhook
