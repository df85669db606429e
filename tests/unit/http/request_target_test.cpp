/*
 * Checks how the target of a request line becomes a decoded path and a query left as it came. The
 * path is what gets compared with "/deploy" and the like, so its escapes are resolved, while the
 * query keeps its own for a later reader.
 */
#include "http/request_target.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(RequestTarget, DecodesThePathAndKeepsTheRawQuery) {
    struct Case {
        const char* target;
        const char* path;
        const char* query;
        bool has_query;
    };
    // "+" stays a plus in a path, and "//" and ".." are not folded. A bare "?" gives an empty
    // query that still counts as present.
    const Case cases[] = {
        {"/deploy", "/deploy", "", false},
        {"/dep%6Coy", "/deploy", "", false},
        {"/a%20b+c", "/a b+c", "", false},
        {"/deploy?payload=%7B%7D&x", "/deploy", "payload=%7B%7D&x", true},
        {"/deploy?", "/deploy", "", true},
        {"//x/../y", "//x/../y", "", false},
        {"/a%2Fb", "/a/b", "", false},
        {"http://example.test/run?x=1", "/run", "x=1", true},
        {"http://example.test", "/", "", false},
        {"*", "*", "", false},
    };
    for (const Case& c : cases) {
        auto parsed = parse_request_target(c.target);
        ASSERT_TRUE(parsed) << c.target;
        EXPECT_EQ(parsed->path, c.path) << c.target;
        EXPECT_EQ(parsed->raw_query, c.query) << c.target;
        EXPECT_EQ(parsed->has_query, c.has_query) << c.target;
    }
}

TEST(RequestTarget, RefusesBadEscapesAndOtherForms) {
    // The first slash has to be there before decoding, so "%2Fdeploy" is refused although it would
    // decode to "/deploy".
    for (const char* target : {"/a%zz", "/a%4", "deploy", "", "%2Fdeploy"})
        EXPECT_FALSE(parse_request_target(target)) << target;
}

}  // namespace
}  // namespace jobhook
