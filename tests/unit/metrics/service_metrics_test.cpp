/*
 * Drives the counters of a process-wide metrics registry and looks for exact lines in the text
 * page built from it. Counts pile up in the registry across calls, while the number of waiting
 * requests is handed to metrics_page anew for each page. Each searched line ends in a line feed,
 * so a value of 1 cannot match the start of 10.
 */
#include "metrics/service_metrics.hpp"

#include <gtest/gtest.h>

#include <string>

namespace jobhook {
namespace {

// The registry is the process's own: each test uses job names of its own.

TEST(ServiceMetrics, RunsCountedByJobAndResultWithTheirDurations) {
    count_jobs({"metrics-a"});
    {
        // The gauge is raised for as long as this object lives; the inner scope ends it before the
        // next page is built.
        RunningRunCount running("metrics-a");
        EXPECT_NE(metrics_page({}).find("jobhook_runs_running{job=\"metrics-a\"} 1\n"), std::string::npos);
    }
    count_run_end("metrics-a", RunResult::ok, std::chrono::milliseconds(300));
    count_run_end("metrics-a", RunResult::failed, std::chrono::seconds(7200));
    const std::string page = metrics_page({{"metrics-a", 2}});
    EXPECT_NE(page.find("jobhook_runs_running{job=\"metrics-a\"} 0\n"), std::string::npos);
    EXPECT_NE(page.find("jobhook_runs_total{job=\"metrics-a\",result=\"ok\"} 1\n"), std::string::npos);
    EXPECT_NE(page.find("jobhook_runs_total{job=\"metrics-a\",result=\"failed\"} 1\n"), std::string::npos);
    // A result that never occurred still has its line, at 0.
    EXPECT_NE(page.find("jobhook_runs_total{job=\"metrics-a\",result=\"interrupted\"} 0\n"), std::string::npos);
    // Buckets are cumulative: 0.3 s counts in 0.5 and in each larger one, while 7200 s exceeds
    // 3600 and shows up in +Inf alone, hence 1, 1 and 2.
    EXPECT_NE(page.find("jobhook_run_duration_seconds_bucket{job=\"metrics-a\",le=\"0.5\"} 1\n"), std::string::npos);
    EXPECT_NE(page.find("jobhook_run_duration_seconds_bucket{job=\"metrics-a\",le=\"3600\"} 1\n"), std::string::npos);
    EXPECT_NE(page.find("jobhook_run_duration_seconds_bucket{job=\"metrics-a\",le=\"+Inf\"} 2\n"), std::string::npos);
    EXPECT_NE(page.find("jobhook_requests_waiting{job=\"metrics-a\"} 2\n"), std::string::npos);
    // Once nothing waits, the gauge falls back to 0.
    EXPECT_NE(metrics_page({}).find("jobhook_requests_waiting{job=\"metrics-a\"} 0\n"), std::string::npos);
}

TEST(ServiceMetrics, LabelValuesAreEscaped) {
    // The name holds a real quote, line feed and backslash; on the page each becomes two
    // characters, so the label stays on one line.
    count_jobs({"say \"hi\"\nback\\slash"});
    const std::string page = metrics_page({});
    EXPECT_NE(page.find("jobhook_runs_running{job=\"say \\\"hi\\\"\\nback\\\\slash\"} 0\n"), std::string::npos);
}

TEST(ServiceMetrics, ProcessAndRefusals) {
    // These totals carry no job label, so the exact 2 and 1 below hold while no other test in this
    // process counts a 431 or a failed announcement.
    count_refused_request(431);
    count_refused_request(431);
    count_failed_announcement();
    set_build_version("9.9.9");
    const std::string page = metrics_page({});
    EXPECT_NE(page.find("jobhook_requests_refused_total{status=\"431\"} 2\n"), std::string::npos);
    EXPECT_NE(page.find("jobhook_announcements_failed_total 1\n"), std::string::npos);
    EXPECT_NE(page.find("jobhook_build_info{version=\"9.9.9\"} 1\n"), std::string::npos);
    EXPECT_NE(page.find("process_start_time_seconds "), std::string::npos);
    EXPECT_NE(page.find("# TYPE process_resident_memory_bytes gauge\n"), std::string::npos);
}

}  // namespace
}  // namespace jobhook
