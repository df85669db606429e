#pragma once
// Turns for the runs of a job whose runs must not overlap. Keyed by job name for the whole process,
// so that requests served under an older job table and a newer one still take turns together.
// Also the count of runs under way, and the end of all waiting when the service stops.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "text/byte_buffer.hpp"

namespace jobhook {

// What one run of a job answers with.
struct RunOutcome {
    bool ok = true;
    ByteBuffer job_output;
};

// How the runs database learns of runs. `open_run` is called once per run, by the request that
// makes it, before it waits for its turn (under the turns' lock when runs take turns), and gives
// the run's id, or none. `joined` is then called on each request's own thread with the id of the
// run it belongs to, before the request waits: at once for the request that made the run, on
// joining it for the others. Either may be empty.
struct RunHooks {
    std::function<std::optional<std::int64_t>()> open_run;
    std::function<void(std::optional<std::int64_t>)> joined;
};

// Why a request got no run: a stop began before its run could start.
enum class NoRun {
    refused_at_stop,  // it was waiting for its turn when the stop began, and is in the stop's count
    stopping,         // it came to its turn after the stop had begun
};

// What a request's turn gives it: its run's outcome, or why it got no run.
using RunResult = std::expected<RunOutcome, NoRun>;

// What a stop found: the runs it waits for, and the requests it refused.
struct StopCounts {
    std::size_t running = 0;
    std::size_t refused = 0;
};

class RunTurns {
public:
    // Runs `run` for one request of the job, as `overlap` says, and returns the outcome that request
    // replies with:
    // - allow: runs at once, beside any other run.
    // - queue: waits until every run asked for before it has ended, then runs.
    // - coalesce: a request that comes while no run of the job is waiting to start makes a new run,
    //   which starts when the runs before it have ended; requests that come before that run starts,
    //   under the same `configuration` (the one the request was routed by), join it. A request
    //   that came after a reload thus never shares a run of the lines before it. One of them runs
    //   it; all of them get its outcome, sharing one job output, or its exception.
    // A waiting request sleeps on a condition variable of its own turn: it costs no CPU, and ending
    // a run wakes only the requests of that run and the next. Once stop() has been called no run
    // starts: the request gets NoRun instead.
    std::expected<RunOutcome, NoRun> take_turn(const std::string& job, const void* configuration, Overlap overlap,
                                               const std::function<RunOutcome()>& run, const RunHooks& hooks = {});

    // How many requests of the job wait for a run that has not started.
    std::size_t waiting(const std::string& job);

    // Runs that have started and not ended, of every job.
    std::size_t running();

    // From now on no run starts. The requests that wait for their turn get NoRun::refused_at_stop;
    // returns how many they are and how many runs go on.
    StopCounts stop();

    // The turns the job endpoint uses, shared by every job table the process serves.
    static RunTurns& shared();

private:
    struct Turn;
    using Line = std::deque<std::shared_ptr<Turn>>;

    RunOutcome run_counted(const std::function<RunOutcome()>& run);
    static std::expected<RunOutcome, NoRun> outcome_of(const std::shared_ptr<Turn>& turn,
                                                       std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    // Per job, the turn running first and those waiting behind it; only jobs with any turn at all.
    std::map<std::string, Line> lines_;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

// "Refused 9 waiting requests: the service is stopping" ("1 waiting request").
std::string refused_waiting_record(std::size_t requests);

}  // namespace jobhook
