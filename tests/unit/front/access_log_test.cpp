/*
 * Fixes the text of the access log from its parts up to the layer that produces it. A hand-made
 * record goes through format_access_line with and without colour, then the colour choice and the
 * time text are checked alone. The last test runs access_logger in a chain and matches the line it
 * leaves in the context. Column widths, escapes and spacing are compared exactly, so a change to
 * the layout shows up here.
 */
#include "front/access_log.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace jobhook {
namespace {

using namespace std::chrono_literals;

// A fresh record for each call, so a test may change fields without touching another.
AccessRecord sample_record() {
    return {.time = "2026/12/15 - 13:16:23",
            .status = 200,
            .latency = 1234567ns,
            .client = "127.0.0.1",
            .method = "GET",
            .path = "/deploy"};
}

TEST(FormatAccessLine, PlainLineHasFixedColumns) {
    // The status is right-aligned in 3 characters, the latency in 13 and the client in 15; the
    // method is padded on the right to 7. "1.234567ms" has 10 characters and so gets 3 extra
    // spaces.
    EXPECT_EQ(format_access_line(sample_record(), false),
              "[jobhook] 2026/12/15 - 13:16:23 | 200 |    1.234567ms |       127.0.0.1 | GET      \"/deploy\"\n");
}

TEST(FormatAccessLine, ColouredLineWrapsStatusAndMethod) {
    // The blanks next to the status and the method lie inside the colour codes, so the background
    // covers them too.
    EXPECT_EQ(format_access_line(sample_record(), true),
              "[jobhook] 2026/12/15 - 13:16:23 |\x1b[97;42m 200 \x1b[0m|    1.234567ms |       127.0.0.1 |"
              "\x1b[97;44m GET     \x1b[0m \"/deploy\"\n");
}

TEST(FormatAccessLine, WidthsCountCharactersAndNeverCut) {
    AccessRecord record = sample_record();
    record.status = 404;
    record.latency = 12500ns;  // "12.5µs": six characters, seven bytes
    // Longer than the 15 characters of its column: the line grows and the address stays whole.
    record.client = "2001:db8:1234:5678:9abc:def0:1234:5678";
    record.method = "PROPFIND";
    // Quotes and the line feed come out escaped, which keeps the record on one line.
    record.path = "/a \"b\"\n";
    EXPECT_EQ(format_access_line(record, false),
              "[jobhook] 2026/12/15 - 13:16:23 | 404 |        12.5µs | 2001:db8:1234:5678:9abc:def0:1234:5678 |"
              " PROPFIND  \"/a \\\"b\\\"\\n\"\n");

    // An empty client still fills its column with 15 blanks.
    record.client = "";
    record.status = 5;
    EXPECT_EQ(format_access_line(record, false),
              "[jobhook] 2026/12/15 - 13:16:23 |   5 |        12.5µs |                 | PROPFIND  \"/a \\\"b\\\"\\n\"\n");
}

TEST(AccessColours, FollowStatusClassAndMethod) {
    // Both ends of the classes are tried. 99 and 600 belong to no class and share the colour of
    // 500.
    const struct {
        int status;
        std::string_view colour;
    } statuses[] = {{100, "\x1b[90;47m"}, {199, "\x1b[90;47m"}, {200, "\x1b[97;42m"}, {299, "\x1b[97;42m"},
                    {301, "\x1b[90;47m"}, {399, "\x1b[90;47m"}, {404, "\x1b[90;43m"}, {499, "\x1b[90;43m"},
                    {500, "\x1b[97;41m"}, {99, "\x1b[97;41m"},  {600, "\x1b[97;41m"}};
    for (const auto& c : statuses) EXPECT_EQ(status_colour(c.status), c.colour) << c.status;

    // Methods are matched by exact case: "get" gets the plain reset code, as the unlisted TRACE
    // does.
    const struct {
        std::string_view method, colour;
    } methods[] = {{"GET", "\x1b[97;44m"},    {"POST", "\x1b[97;46m"},  {"PUT", "\x1b[90;43m"},
                   {"DELETE", "\x1b[97;41m"}, {"PATCH", "\x1b[97;42m"}, {"HEAD", "\x1b[97;45m"},
                   {"OPTIONS", "\x1b[90;47m"}, {"get", "\x1b[0m"},      {"TRACE", "\x1b[0m"}};
    for (const auto& c : methods) EXPECT_EQ(method_colour(c.method), c.colour) << c.method;
}

TEST(AccessTimeText, UsesLocalTimeLayout) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the text that getenv returned.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(access_time_text(std::chrono::system_clock::from_time_t(1797340583)), "2026/12/15 - 13:16:23");
    // POSIX zone texts count westward, so "JST-9" is nine hours ahead of UTC and 13:16 becomes
    // 22:16.
    setenv("TZ", "JST-9", 1);
    tzset();
    EXPECT_EQ(access_time_text(std::chrono::system_clock::from_time_t(1797340583)), "2026/12/15 - 22:16:23");
    // TZ belongs to the whole process; later tests must find it as it was, and unset is not the
    // same as empty.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(AccessLogger, FillsTheLineAfterTheChainReturns) {
    // The two addresses differ, so the match below proves that the line shows client_address.
    Request request{.method = "GET", .target = "/x?payload=1", .path = "/x", .raw_query = "payload=1",
                    .has_query = true, .peer_address = "10.0.0.1", .client_address = "127.0.0.1"};
    Reply reply;
    Context context{request, reply};
    Layer layers[] = {access_logger(false)};
    run_chain(layers, [](Context& inner) {
        // Still empty here: the line needs the status that the endpoint sets next.
        EXPECT_TRUE(inner.access_line.empty());
        inner.reply.status = 404;
    }, context);
    // Time and latency vary from run to run, so only their form is matched.
    static const std::regex kLine(
        R"(\[jobhook\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| 404 \| {1,13}[0-9.]+(ns|µs|ms|s) \| {7}127\.0\.0\.1 \| GET {6}"/x"\n)");
    EXPECT_TRUE(std::regex_match(context.access_line, kLine)) << context.access_line;
}

}  // namespace
}  // namespace jobhook
