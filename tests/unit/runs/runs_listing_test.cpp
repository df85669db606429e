#include "runs/runs_listing.hpp"

#include <gtest/gtest.h>

#include "log/logger.hpp"

namespace jobhook {
namespace {

TEST(RunsListing, DurationTexts) {
    using std::chrono::milliseconds;
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0ms"}, {850, "850ms"}, {1'000, "1.0s"}, {4'290, "4.2s"}, {59'999, "59.9s"},
        {60'000, "1m00s"}, {125'000, "2m05s"}, {3'599'000, "59m59s"}, {3'720'000, "1h02m"}, {-5, "0ms"},
    };
    for (auto [ms, text] : cases) EXPECT_EQ(run_duration_text(milliseconds(ms)), text) << ms;
}

TEST(RunsListing, AHeaderThenOneLinePerRunInColumns) {
    const std::int64_t at = 1'800'000'000'000;
    const std::string when = local_time_text(std::chrono::system_clock::time_point(std::chrono::milliseconds(at)),
                                             "%Y-%m-%d %H:%M:%S");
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
