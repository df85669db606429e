/*
 * Lets the runs of one job start in order, or side by side where overlap is allowed. Each job has
 * a line of turns whose front one runs; the request that made a turn runs it on its own thread,
 * and those that joined sleep until it is done and then read its outcome. One mutex guards the
 * lines, the count of runs and the stop flag, and is released while a job runs. A stop or a cancel
 * marks a waiting turn, and its maker then takes it out of the line.
 */
#include "job/run_turns.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "text/counted.hpp"

namespace jobhook {

// Held by shared pointers, because members still read the outcome after the turn has left its
// line.
struct RunTurns::Turn {
    const void* configuration = nullptr;
    bool shared = false;   // coalesce: requests may join it until it starts
    bool started = false;
    bool done = false;
    bool refused = false;  // a stop came before it started, or it was cancelled: nobody runs it
    bool cancelled = false;
    std::size_t members = 1;
    std::condition_variable at_front;  // for the request that runs it
    std::condition_variable finished;  // for the requests that joined it
    // Kept for the members once done, when there are several: the job output once, which each
    // member's reply reads.
    bool ok = false;
    std::shared_ptr<const ByteBuffer> job_output;
    std::exception_ptr failure;
    std::optional<std::int64_t> run_id;  // given to the requests that join it
    std::vector<RunAcceptance*> acceptances;  // its requests' words, while they wait for it
};

namespace {

// Whether a request that comes after a stop began runs all the same: its caller was told it goes on.
bool runs_despite_stop(const RunHooks& hooks) { return hooks.acceptance && !hooks.acceptance->refuse(); }

std::optional<std::int64_t> open_run(const RunHooks& hooks) {
    std::optional<std::int64_t> id = hooks.open_run ? hooks.open_run() : std::nullopt;
    if (hooks.joined) hooks.joined(id);
    return id;
}

}  // namespace

std::string refused_waiting_record(std::size_t requests) {
    return "Refused " + counted(requests, "waiting request") + ": the service is stopping";
}

RunTurns& RunTurns::shared() {
    static RunTurns turns;
    return turns;
}

// The caller has already added this run to `running_`; only the subtraction is here, in a
// destructor, so that it also happens when `run` throws. The destructor takes the mutex, so the
// caller must not hold it.
RunOutcome RunTurns::run_counted(const std::function<RunOutcome()>& run) {
    struct Ended {
        RunTurns& turns;
        ~Ended() {
            std::lock_guard lock(turns.mutex_);
            --turns.running_;
        }
    } ended{*this};
    return run();
}

std::expected<RunOutcome, NoRun> RunTurns::take_turn(const std::string& job, const void* configuration,
                                                     Overlap overlap, const std::function<RunOutcome()>& run,
                                                     const RunHooks& hooks) {
    std::unique_lock lock(mutex_);
    // Asking also closes the matter: a request turned away here can no longer tell its caller that
    // the run goes on.
    if (stopping_ && !runs_despite_stop(hooks)) return std::unexpected(NoRun::stopping);
    if (overlap == Overlap::allow) {
        // Counted under the same lock as the test of `stopping_`, so a stop either comes first and
        // is seen here, or finds this run in its count.
        ++running_;
        lock.unlock();
        open_run(hooks);
        return run_counted(run);
    }

    // The iterator outlasts the waits below: changes to other jobs' entries do not disturb a
    // std::map iterator, and this entry is not erased while our turn is in its line.
    auto line = lines_.try_emplace(job).first;
    if (overlap == Overlap::coalesce && !line->second.empty()) {
        const std::shared_ptr<Turn>& last = line->second.back();
        // Only the last turn can be joined. A request with another configuration makes a new turn
        // behind it, even if an earlier waiting one would suit.
        if (last->shared && !last->started && !last->refused && last->configuration == configuration) {
            // A copy of the pointer, since `last` refers to an element of the deque that goes when
            // the turn leaves the line.
            const std::shared_ptr<Turn> turn = last;
            ++turn->members;
            if (hooks.acceptance) turn->acceptances.push_back(hooks.acceptance);
            if (hooks.joined) hooks.joined(turn->run_id);
            turn->finished.wait(lock, [&] { return turn->done; });
            return outcome_of(turn, lock);
        }
    }
    auto turn = std::make_shared<Turn>();
    turn->configuration = configuration;
    turn->shared = overlap == Overlap::coalesce;
    if (hooks.acceptance) turn->acceptances.push_back(hooks.acceptance);
    // The id is set before the turn enters the line, so joiners and cancel_waiting find it there.
    // The hooks run with the mutex held and must not call back into this object.
    turn->run_id = open_run(hooks);
    line->second.push_back(turn);
    turn->at_front.wait(lock, [&] { return turn->refused || line->second.front() == turn; });

    // Needs the lock. The turn is erased by value because a cancelled one may stand in the middle
    // of the line. The front is then woken; if it is already running, nobody is waiting there and
    // the notice has no effect.
    auto leave_line = [&] {
        std::erase(line->second, turn);
        if (line->second.empty())
            lines_.erase(line);
        else
            line->second.front()->at_front.notify_one();
    };
    if (turn->refused) {
        leave_line();
        lock.unlock();
        const NoRun why = turn->cancelled ? NoRun::cancelled : NoRun::refused_at_stop;
        if (hooks.refused) hooks.refused(why);
        return std::unexpected(why);
    }
    turn->started = true;
    // A stop passes over started turns, so the requests' words need not be asked for again.
    turn->acceptances.clear();
    ++running_;
    lock.unlock();

    std::optional<RunOutcome> outcome;
    std::exception_ptr failure;
    try {
        outcome = run_counted(run);
    } catch (...) {
        // Held back until the line has moved on, so a run that throws does not block those behind
        // it.
        failure = std::current_exception();
    }

    lock.lock();
    leave_line();
    turn->done = true;
    // The number of members is fixed once the turn has started. With one member nobody else needs
    // the output, and it is moved out rather than shared. Joiners cannot wake before the lock is
    // released, so they find every field filled in.
    if (turn->members > 1) {
        if (outcome) {
            turn->ok = outcome->ok;
            turn->job_output = std::move(outcome->job_output).freeze();
        }
        turn->failure = failure;
        turn->finished.notify_all();
        return outcome_of(turn, lock);
    }
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
    return std::move(*outcome);
}

std::map<std::string, std::size_t> RunTurns::waiting_by_job() {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::size_t> counts;
    // A job whose only turn is running is listed with 0.
    for (const auto& [job, line] : lines_) counts.emplace(job, waiting_in(line));
    return counts;
}

std::size_t RunTurns::waiting_in(const Line& line) {
    std::size_t count = 0;
    for (const auto& turn : line)
        if (!turn->started && !turn->refused) count += turn->members;
    return count;
}

bool RunTurns::cancel_waiting(std::int64_t run_id) {
    std::lock_guard lock(mutex_);
    for (auto& [job, line] : lines_)
        for (const std::shared_ptr<Turn>& turn : line) {
            // A turn without an id differs from every id, so it cannot be cancelled here.
            if (turn->run_id != run_id || turn->started || turn->refused) continue;
            // The turn stays in its line until its maker wakes, so the other loops skip turns
            // marked `refused`.
            turn->refused = turn->cancelled = turn->done = true;
            turn->at_front.notify_one();
            turn->finished.notify_all();
            return true;
        }
    return false;
}

bool RunTurns::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

std::size_t RunTurns::running() {
    std::lock_guard lock(mutex_);
    return running_;
}

StopCounts RunTurns::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    StopCounts counts{running_, 0};
    for (auto& [job, line] : lines_)
        for (const std::shared_ptr<Turn>& turn : line) {
            if (turn->started || turn->refused) continue;
            // Every request is asked, so that none gives its word later to a run that is refused.
            bool accepted = false;
            for (RunAcceptance* acceptance : turn->acceptances) accepted = !acceptance->refuse() || accepted;
            if (accepted) {
                // One accepted member keeps the whole turn, and the others get its outcome too.
                // With one run going, one accepted turn waiting and one refused turn of three
                // members, the counts are 2 running and 3 refused.
                ++counts.running;
                continue;
            }
            turn->refused = true;
            turn->done = true;
            counts.refused += turn->members;
            turn->at_front.notify_one();
            turn->finished.notify_all();
        }
    return counts;
}

std::expected<RunOutcome, NoRun> RunTurns::outcome_of(const std::shared_ptr<Turn>& turn,
                                                      std::unique_lock<std::mutex>& lock) {
    // Nothing changes a finished turn, so its outcome is read without the lock.
    lock.unlock();
    if (turn->refused) return std::unexpected(turn->cancelled ? NoRun::cancelled : NoRun::refused_at_stop);
    if (turn->failure) std::rethrow_exception(turn->failure);
    return RunOutcome{turn->ok, ByteBuffer::sharing(turn->job_output)};
}

}  // namespace jobhook
