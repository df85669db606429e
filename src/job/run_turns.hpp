#pragma once
// Turns for the runs of a job whose runs must not overlap. Keyed by job name for the whole process,
// so that requests served under an older job table and a newer one still take turns together.
// Also the count of runs under way, and the end of all waiting when the service stops.
#include <atomic>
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

// A request's word to its caller that its run goes on (the early reply's 202), given at most once.
// A stop refuses a run that has not started only while none of its requests has given its word;
// a run whose caller was told it goes on is work the service accepted, and runs in its turn
// before the stop ends. Made by the request, which outlives its wait for the turn.
class RunAcceptance {
public:
    // False when a stop has refused the request first: its caller is answered by the run's outcome.
    bool accept() {
        if (!exchange_open(kAccepted) && state_.load() != kAccepted) return false;
        accepted_.store(true);
        return true;
    }
    // False when the caller has been told the run goes on; else the word can no longer be given.
    bool refuse() { return exchange_open(kRefused) || state_.load() == kRefused; }
    // Set once the word has been given, for whoever holds the run's output for its caller.
    const std::atomic<bool>& accepted() const { return accepted_; }

private:
    static constexpr int kOpen = 0, kAccepted = 1, kRefused = 2;
    bool exchange_open(int to) {
        int open = kOpen;
        return state_.compare_exchange_strong(open, to);
    }
    std::atomic<int> state_{kOpen};
    std::atomic<bool> accepted_{false};
};

// Why a request got no run: a stop began before its run could start, or an operator cancelled it.
enum class NoRun {
    refused_at_stop,  // it was waiting for its turn when the stop began, and is in the stop's count
    stopping,         // it came to its turn after the stop had begun
    cancelled,        // it was waiting for its turn when it was cancelled
};

// How the runs database learns of runs. `open_run` is called once per run, by the request that
// makes it, before it waits for its turn (under the turns' lock when runs take turns), and gives
// the run's id, or none. `joined` is then called on each request's own thread with the id of the
// run it belongs to, before the request waits: at once for the request that made the run, on
// joining it for the others. `refused` is called, once per run, by the request that made it when a
// stop refused the run before it started, or an operator cancelled it while it waited. Each may be empty; so may `acceptance`, for a request
// that never answers before its run has ended.
struct RunHooks {
    std::function<std::optional<std::int64_t>()> open_run;
    std::function<void(std::optional<std::int64_t>)> joined;
    std::function<void(NoRun why)> refused;
    RunAcceptance* acceptance = nullptr;
};


// What a request's turn gives it: its run's outcome, or why it got no run.
using TurnResult = std::expected<RunOutcome, NoRun>;

// What a stop found: the runs it waits for (those running, and those waiting whose caller was told
// they go on), and the requests it refused.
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
    // starts but one whose caller was told it goes on: the other requests get NoRun instead.
    std::expected<RunOutcome, NoRun> take_turn(const std::string& job, const void* configuration, Overlap overlap,
                                               const std::function<RunOutcome()>& run, const RunHooks& hooks = {});

    // How many requests wait for a run that has not started, of every job that has a run going or
    // waiting.
    std::map<std::string, std::size_t> waiting_by_job();

    // Takes the run of that id out of its line when it waits for its turn: its requests get
    // NoRun::cancelled. False when no such run waits (it has started, ended, or never was).
    bool cancel_waiting(std::int64_t run_id);

    // Whether stop() has been called.
    bool stopping();

    // Runs that have started and not ended, of every job.
    std::size_t running();

    // From now on no run starts but those accepted (see RunAcceptance). The requests that wait for
    // the turn of a run none of them accepted get NoRun::refused_at_stop; returns how many they are
    // and how many runs go on.
    StopCounts stop();

    // The turns the job endpoint uses, shared by every job table the process serves.
    static RunTurns& shared();

private:
    struct Turn;
    using Line = std::deque<std::shared_ptr<Turn>>;

    RunOutcome run_counted(const std::function<RunOutcome()>& run);
    static std::size_t waiting_in(const Line& line);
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
