/*
 * Pins down the redirect that toggles the slash at the end of a path: a slash that is there is
 * removed, a missing one is added. trailing_slash_redirect returns a location together with a
 * finished reply, and redirect_debug_line turns that same result into one line of log text. The
 * table holds the location and the Location header to the same value, so the two cannot drift
 * apart.
 */
#include "front/redirect.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(TrailingSlashRedirect, BuildsTheLocation) {
    const struct {
        std::string_view path, raw_query;
        // Separate from raw_query because a bare question mark has to survive: an empty query
        // gives "/deploy?" when this is true and "/deploy" when it is false.
        bool has_query;
        // The prefix is cleaned before it is joined: dot segments are resolved, repeated slashes
        // collapse, and characters such as '.', ':', '_', '<' and the space are dropped, so "/a
        // b<i>-x_y" ends up as "/abi-xy".
        std::string_view prefix, location;
    } cases[] = {
        {"/deploy/", "", false, "", "/deploy"},
        {"/deploy", "", false, "", "/deploy/"},
        {"/web/build/", "", false, "", "/web/build"},
        {"/deploy/", "payload=%7B%22a%22%3A1%7D&x=1", true, "", "/deploy?payload=%7B%22a%22%3A1%7D&x=1"},
        {"/deploy/", "", true, "", "/deploy?"},
        {"/deploy/", "q=\xC3\xA9 x", true, "", "/deploy?q=%C3%A9%20x"},
        {"/my job/", "", false, "", "/my%20job"},
        {"/d\xC3\xA9ploy/", "", false, "", "/d%C3%A9ploy"},
        {"/what?/", "", false, "", "/what%3F"},
        {"/100%/", "", false, "", "/100%25"},
        {"/a:b@c/", "", false, "", "/a:b@c"},
        {"//evil.example/", "", false, "", "/evil.example"},  // never a reference to another host
        {"/deploy/", "", false, "/api", "/api/deploy"},
        {"/deploy/", "a=1", true, "/api/", "/api/deploy?a=1"},
        {"/deploy", "", false, "api", "/api/deploy/"},
        {"/deploy/", "", false, "//api//v1//", "/api/v1/deploy"},
        {"/deploy/", "", false, "/api/../v2/./x", "/v2/x/deploy"},
        {"/deploy/", "", false, "//evil.example", "/evilexample/deploy"},
        {"/deploy/", "", false, "https://evil.example/", "/https/evilexample/deploy"},
        {"/deploy/", "", false, "/a b<i>-x_y", "/abi-xy/deploy"},
        {"/deploy/", "", false, "/", "/deploy"},
        {"/deploy/", "", false, "..", "/deploy"},
    };
    for (const auto& c : cases) {
        SlashRedirect redirect = trailing_slash_redirect(c.path, c.raw_query, c.has_query, c.prefix);
        EXPECT_EQ(redirect.location, c.location) << c.path << " prefix " << c.prefix;
        EXPECT_EQ(redirect.reply.header("Location"), c.location) << c.path << " prefix " << c.prefix;
    }
}

TEST(TrailingSlashRedirect, RepliesWithAnAnchorToTheLocation) {
    SlashRedirect redirect = trailing_slash_redirect("/deploy/", "a=1&b=\"<x>'", true, "");
    const Reply& reply = redirect.reply;
    EXPECT_EQ(reply.status, 301);
    EXPECT_TRUE(reply.committed);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Comparing whole vectors also fixes the order of the headers and rules out extra ones.
    EXPECT_EQ(reply.headers, (Headers{{"Location", "/deploy?a=1&b=\"<x>'"},
                                      {"Content-Type", "text/html; charset=utf-8"}}));
    // HTML escaping applies to the body alone; the header above carries the same quotes and angle
    // brackets raw.
    EXPECT_EQ(reply.body.view(), "<a href=\"/deploy?a=1&amp;b=&#34;&lt;x&gt;&#39;\">Moved Permanently</a>.\n\n");
}

TEST(TrailingSlashRedirect, DebugLineNamesPathAndLocationWithoutQuery) {
    // The left side is the decoded path with its prefix, already without the slash; the right side
    // is the percent-encoded location.
    EXPECT_EQ(redirect_debug_line(trailing_slash_redirect("/my job/", "a=1", true, "/api")),
              "[jobhook-debug] redirecting request 301: /api/my job --> /api/my%20job\n");
    // A decoded path with controls cannot start a line of its own.
    EXPECT_EQ(redirect_debug_line(trailing_slash_redirect("/x\n[jobhook-debug] FORGED/", "", false, "")),
              "[jobhook-debug] redirecting request 301: \"/x\\n[jobhook-debug] FORGED\" --> /x%0A%5Bjobhook-debug%5D%20FORGED\n");
}

}  // namespace
}  // namespace jobhook
