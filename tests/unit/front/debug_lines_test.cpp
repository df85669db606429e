/*
 * Compares the debug lines with their full expected text. debug_line supplies the tag and the
 * closing line feed, and the other functions each build one kind of message: a route, a listening
 * address, a listener error, a late status change or a failed write. Text from outside appears
 * bare when it is harmless and quoted when it holds control bytes.
 */
#include "front/debug_lines.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(DebugLines, CarryTheTagOnceAndEndWithALineFeed) {
    EXPECT_EQ(debug_line("plain"), "[jobhook-debug] plain\n");
    // A line feed already at the end is not doubled, and one in the middle starts a line without a
    // tag.
    EXPECT_EQ(debug_line("ends\n"), "[jobhook-debug] ends\n");
    EXPECT_EQ(debug_line("one\ntwo"), "[jobhook-debug] one\ntwo\n");
}

TEST(DebugLines, RouteLinePadsMethodAndPath) {
    // The method is padded to 6 characters and the path to 25, each followed by one blank. A
    // longer path pushes the arrow to the right and is not cut.
    EXPECT_EQ(route_debug_line("GET", "/deploy", 4),
              "[jobhook-debug] GET    /deploy                   --> jobhook::run_job (4 handlers)\n");
    EXPECT_EQ(route_debug_line("GET", "/a-very-long-job-name-beyond-25", 4),
              "[jobhook-debug] GET    /a-very-long-job-name-beyond-25 --> jobhook::run_job (4 handlers)\n");
    // The two bytes of the accented letter count as one character, so the padding equals that of
    // "/deploy".
    EXPECT_EQ(route_debug_line("GET", "/d\xC3\xA9ploy", 4),
              "[jobhook-debug] GET    /d\xC3\xA9ploy                   --> jobhook::run_job (4 handlers)\n");
}

// A job name or a listen text with control bytes cannot write a line of its own.
TEST(DebugLines, OutsideTextWithControlsIsQuoted) {
    EXPECT_EQ(route_debug_line("GET", "/x\n[jobhook-debug] FORGED", 1),
              "[jobhook-debug] GET    \"/x\\n[jobhook-debug] FORGED\" --> jobhook::run_job (1 handlers)\n");
    // The length is given because a view made from the bare literal would end at the zero byte: 9
    // + 1 + 3 = 13.
    EXPECT_EQ(listening_debug_line(std::string_view("127.0.0.1\0:80", 13)),
              "[jobhook-debug] Listening and serving HTTP on \"127.0.0.1\\x00:80\"\n");
    EXPECT_EQ(listener_error_debug_line("listen tcp \x1b[31m:80: bind: x"),
              "[jobhook-debug] [ERROR] \"listen tcp \\x1b[31m:80: bind: x\"\n");
}

TEST(DebugLines, ServerLines) {
    EXPECT_EQ(listening_debug_line(":8080"), "[jobhook-debug] Listening and serving HTTP on :8080\n");
    EXPECT_EQ(listening_debug_line(""), "[jobhook-debug] Listening and serving HTTP on \n");
    EXPECT_EQ(listener_error_debug_line("listen tcp :80: bind: permission denied"),
              "[jobhook-debug] [ERROR] listen tcp :80: bind: permission denied\n");
    // The status already sent comes first, the one that came too late second.
    EXPECT_EQ(status_override_debug_line(200, 500),
              "[jobhook-debug] [WARNING] Headers were already written. Wanted to override status code 200 with 500\n");
    EXPECT_EQ(not_found_write_debug_line("Broken pipe"),
              "[jobhook-debug] cannot write message to writer during serve error: Broken pipe\n");
}

}  // namespace
}  // namespace jobhook
