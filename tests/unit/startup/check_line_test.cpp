/*
 * Checks the lines that describe a configuration: one for each job, one for the TLS files, and
 * head lines for the address lists. A job line is its route, a tab, the command count and then the
 * settings that differ from the defaults, in a fixed order. Settings are built in memory and the
 * full text is compared, tab and final line break included.
 */
#include "startup/check_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

namespace jobhook {
namespace {

TEST(CheckLine, RoutePathLineCountAndSettingsBesideTheDefaults) {
    // The duration is one minute whatever the text says, so a row expecting "timeout 10m" passes
    // only if the line prints the text as written and not the value. An empty text leaves the
    // timeout unset.
    const auto settings = [](std::string_view timeout, Overlap overlap) {
        JobSettings settings{.overlap = overlap};
        if (!timeout.empty()) settings.timeout = Duration{std::chrono::minutes(1), std::string(timeout)};
        return settings;
    };
    // Only a count of 1 takes the singular; 0 and 2 take the plural. Overlap::allow adds nothing
    // to the line, while coalesce and queue are named last.
    const struct {
        std::size_t lines;
        std::string_view timeout;
        Overlap overlap;
        std::string_view line;
    } cases[] = {
        {2, "", Overlap::allow, "/deploy\t2 command lines\n"},
        {1, "", Overlap::allow, "/deploy\t1 command line\n"},
        {0, "", Overlap::allow, "/deploy\t0 command lines\n"},
        {2, "10m", Overlap::coalesce, "/deploy\t2 command lines, timeout 10m, coalesce\n"},
        {1, "", Overlap::queue, "/deploy\t1 command line, queue\n"},
        {2, "10m", Overlap::allow, "/deploy\t2 command lines, timeout 10m\n"},
        {2, "1h30m", Overlap::queue, "/deploy\t2 command lines, timeout 1h30m, queue\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_line("/deploy", c.lines, settings(c.timeout, c.overlap)), c.line);
}

TEST(CheckLine, ReplyWithinComesBetweenTimeoutAndOverlap) {
    JobSettings settings{.timeout = Duration{std::chrono::minutes(10), "10m"},
                         .overlap = Overlap::coalesce,
                         .reply_within = Duration{std::chrono::seconds(4), "4s"}};
    EXPECT_EQ(check_line("/deploy", 2, settings), "/deploy\t2 command lines, timeout 10m, reply within 4s, coalesce\n");
    EXPECT_EQ(check_line("/deploy", 1, JobSettings{.reply_within = Duration{std::chrono::seconds(4), "4s"}}),
              "/deploy\t1 command line, reply within 4s\n");
}

TEST(CheckLine, AccountLimitsAndOwnSecret) {
    // A secret that is unset, empty or given leads to three different lines: no mention, "no
    // secret" and "own secret". The value itself is not printed. The last row shows that directory
    // and environment settings leave no trace on the line.
    const struct {
        JobSettings settings;
        std::string_view line;
    } cases[] = {
        {{.user = "www-data"}, "/deploy\t1 command line, as www-data\n"},
        {{.secret = "s3cret"}, "/deploy\t1 command line, own secret\n"},
        {{.secret = ""}, "/deploy\t1 command line, no secret\n"},
        {{.user = "33", .group = "docker"}, "/deploy\t1 command line, as 33:docker\n"},
        {{.push_variables = true, .user = "backup", .limits = {.memory_mib = 512, .open_files = 64, .processes = 32,
                                                                .cpu_seconds = 60, .file_mib = 10}},
         "/deploy\t1 command line, push variables, as backup, memory_mib 512, open_files 64, processes 32, "
         "cpu_seconds 60, file_mib 10\n"},
        {{.directory = "/srv/site", .environment = {{"A", "b"}}, .inherit_environment = false},
         "/deploy\t1 command line\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(check_line("/deploy", 1, c.settings), c.line);
}

TEST(CheckLine, TlsNamesItsFilesOnlyWhenSet) {
    // With no files set there is no line at all, not an empty one.
    EXPECT_EQ(tls_check_line({}), "");
    EXPECT_EQ(tls_check_line({"/etc/jobhook/cert.pem", "/etc/jobhook/key.pem"}),
              "tls\tcertificate /etc/jobhook/cert.pem, key /etc/jobhook/key.pem\n");
    // A path with a line break cannot add a line of its own.
    EXPECT_EQ(tls_check_line({"/tmp/a\nb.pem", "/k.pem"}), "tls\tcertificate \"/tmp/a\\nb.pem\", key /k.pem\n");
}

// Builds a list from literals. Each result is dereferenced unchecked, so every entry passed in
// must parse.
AddressList addresses(std::initializer_list<std::string_view> entries) {
    AddressList list;
    for (std::string_view entry : entries) list.push_back(*parse_address_range(entry));
    return list;
}

TEST(CheckLine, WhoIsServedComesFirstAndAJobsOwnAllowListOnItsLine) {
    // A default Config yields no head lines, because neither list is set.
    EXPECT_EQ(check_head_lines(Config{}), "");
    Config config;
    config.trusted_proxies = addresses({"10.0.0.1", "2001:db8::/32"});
    EXPECT_EQ(check_head_lines(config), "trusted_proxies\t10.0.0.1 2001:db8::/32\n");
    config.allow_from = addresses({"192.0.2.0/24"});
    EXPECT_EQ(check_head_lines(config), "trusted_proxies\t10.0.0.1 2001:db8::/32\nallow_from\t192.0.2.0/24\n");
    // The two lists treat empty differently. An empty trusted_proxies drops its line, but an
    // allow_from that is set and empty prints "none", which sets it apart from one that was never
    // set.
    config.trusted_proxies.clear();
    config.allow_from = AddressList{};
    EXPECT_EQ(check_head_lines(config), "allow_from\tnone\n");

    EXPECT_EQ(check_line("/deploy", 1, {.branches = std::vector<std::string>{"main"}, .allow_from = addresses({"203.0.113.9", "10.0.0.0/8"})}),
              "/deploy\t1 command line, branches main, allow_from 203.0.113.9 10.0.0.0/8\n");
    // The same rule holds for a job's own list: set but empty is written as "none", whereas the
    // jobs above that leave it unset do not mention it.
    EXPECT_EQ(check_line("/deploy", 1, {.allow_from = AddressList{}}), "/deploy\t1 command line, allow_from none\n");
}

}  // namespace
}  // namespace jobhook
