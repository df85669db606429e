#pragma once
// The handlers of the paths under /runs, served when `runs.token` is set. Each first checks the
// token (401 without it), then answers with the run pages' headers.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "http/request.hpp"

namespace jobhook {

struct RunPagesSettings {
    std::string token;                    // `runs.token`
    std::string operator_token;           // `runs.operator_token`, which may read them as well
    std::optional<std::string> database;  // the runs database the service writes; none keeps no runs
    // How many requests wait for their turn, by job, for the metrics page.
    std::function<std::map<std::string, std::size_t>()> waiting_by_job;
};

// /runs, /runs/<id> and /runs.json, read from the runs database (404 without one), and 404 for
// any other path under /runs/.
void serve_run_page(const RunPagesSettings& settings, Context& context);

// /runs/metrics, which needs no database.
void serve_metrics_page(const RunPagesSettings& settings, Context& context);

}  // namespace jobhook
