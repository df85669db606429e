#pragma once
// /runs: the HTML page of the newest runs, with a duration chart per job above the table. Built
// whole from rows read from the runs database; every text that comes from a run is escaped.
#include <optional>
#include <string>
#include <vector>

#include "runs/run_record.hpp"

namespace jobhook {

struct JobChart {
    std::string job;
    std::vector<RunRow> runs;  // newest first, at most kChartedRuns
};

struct RunsPage {
    std::optional<std::string> job;  // the one job shown, when the page is asked for one
    std::vector<RunRow> runs;        // the table, newest first
    std::vector<JobChart> charts;    // by job name
    // The browser came with the operator token: each run gets its Cancel or Run again button.
    bool operator_view = false;
};

// Whether a run that the page shows is waiting or running: the page then reloads itself every 5 s.
bool runs_going(const RunsPage& page);

std::string runs_page_html(const RunsPage& page);

}  // namespace jobhook
