/*
 * Checks the text that lists runs as a table and the text that reports one run. Fixed rows go in
 * and the whole string is compared, so column widths, placeholders and line ends all count.
 */
#include "runs/runs_listing.hpp"

#include <gtest/gtest.h>

#include "log/logger.hpp"

namespace jobhook {
namespace {

TEST(RunsListing, AHeaderThenOneLinePerRunInColumns) {
    const std::int64_t at = 1'800'000'000'000;
    // Formatted by the code's own local-time helper, so the expected text holds in whatever time
    // zone the test runs.
    const std::string when = local_time_text(std::chrono::system_clock::time_point(std::chrono::milliseconds(at)),
                                             "%Y-%m-%d %H:%M:%S");
    // Run 42 has no end, ref or commit, so those columns show a dash. The line break in the second
    // job name is escaped inside quotes to keep one line per run, and its commit is cut to ten
    // characters.
    std::vector<RunRow> rows{
        {.id = 42, .job = "deploy", .state = "running", .started_at = at},
        {.id = 7, .job = "web\nbuild", .state = "ok", .started_at = at, .ended_at = at + 4'200,
         .ref = "refs/heads/main", .after = "0123456789abcdef"},
    };
    EXPECT_EQ(runs_listing(rows),
              "ID  JOB           STATE    STARTED              DURATION  REF              COMMIT\n"
              "42  deploy        running  " + when + "  -         -                -\n"
              "7   \"web\\nbuild\"  ok       " + when + "  4.2s      refs/heads/main  0123456789\n");
    EXPECT_EQ(runs_listing({}), "ID  JOB  STATE  STARTED  DURATION  REF  COMMIT\n");
}

TEST(RunsListing, AReportAsFarAsItHasCome) {
    EXPECT_EQ(report_text({.state = "ok", .report = "R1---\n"}), "R1---\n");
    EXPECT_EQ(report_text({.state = "running", .report = "R1---\n", .running_line = "/bin/sleep 5"}),
              "R1---\nRunning: /bin/sleep 5\n");
}

}  // namespace
}  // namespace jobhook
