#pragma once
// What the service counts for monitoring, from the start of the process, and its page in the
// Prometheus text format. Counting is safe from any thread.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace jobhook {

enum class RunResult { ok, failed, interrupted, cancelled };

// Sets the version that `jobhook_build_info` names; once, at start.
void set_build_version(std::string_view version);

// Gives the jobs their series at zero, so that a job that has not run yet shows in every one; they
// are built when the page is first served after this.
void count_jobs(std::vector<std::string> jobs);

// A run has begun running its lines: it counts in `jobhook_runs_running` until the guard goes.
class RunningRunCount {
public:
    explicit RunningRunCount(const std::string& job);
    ~RunningRunCount();
    RunningRunCount(const RunningRunCount&) = delete;
    RunningRunCount& operator=(const RunningRunCount&) = delete;

private:
    void* gauge_;
};

// A run has ended: `jobhook_runs_total` and, unless it was interrupted, `jobhook_run_duration_seconds`.
void count_run_end(const std::string& job, RunResult result, std::chrono::nanoseconds duration);

// An announcement that the Bot API refused or that got no answer in time.
void count_failed_announcement();

// A request refused before routing (400, 408, 431, 503), or a 403 of the secret check.
void count_refused_request(int status);

// An operator's action on a run was taken: `jobhook_actions_total{action="cancel"}`.
void count_action(std::string_view action);

// The page: every metric in the text exposition format 0.0.4. `waiting` holds, per job, how many
// requests wait for a run that has not started; a job not named has none waiting.
std::string metrics_page(const std::map<std::string, std::size_t>& waiting);

// Its Content-Type.
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace jobhook
