#pragma once
// The paths the run pages take once `runs.token` is set: /runs, /runs.json and everything under
// /runs/. No job may be served there then.
#include <array>
#include <string_view>

#include "runs/run_record.hpp"

namespace jobhook {

// The pages' own paths, and the folder every path below which is theirs.
inline constexpr std::array<std::string_view, 2> kRunPagesPaths = {"/runs", "/runs.json"};
inline constexpr std::string_view kRunPagesFolder = "/runs";

struct RunPagePath {
    enum class Kind {
        list,     // /runs: the HTML page
        report,   // /runs/42: one run's report
        json,     // /runs.json
        metrics,  // /runs/metrics
        cancel,   // POST /runs/42/cancel
        again,    // POST /runs/42/again
        unknown,  // anything else under /runs/
    };
    Kind kind = Kind::unknown;
    RunId id = 0;  // report, cancel, again
};

// Whether a request path is one of them.
bool is_run_pages_path(std::string_view path);

// Whether a path names an action on a run: /runs/42/cancel, /runs/42/again.
bool is_run_action_path(std::string_view path);

// Which page a path of them names. A run id is written in decimal without a sign or leading zeros.
RunPagePath run_page_of(std::string_view path);

}  // namespace jobhook
