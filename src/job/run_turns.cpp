#include "job/run_turns.hpp"

#include <exception>
#include <optional>
#include <utility>

namespace jobhook {

struct RunTurns::Turn {
    bool shared = false;   // coalesce: requests may join it until it starts
    bool started = false;
    bool done = false;
    std::size_t members = 1;
    std::condition_variable at_front;  // for the request that runs it
    std::condition_variable finished;  // for the requests that joined it
    std::optional<RunOutcome> outcome;  // kept for the members once done, when there are several
    std::exception_ptr failure;
    std::optional<std::int64_t> run_id;  // given to the requests that join it
};

namespace {

std::optional<std::int64_t> open_run(const RunHooks& hooks) {
    std::optional<std::int64_t> id = hooks.open_run ? hooks.open_run() : std::nullopt;
    if (hooks.joined) hooks.joined(id);
    return id;
}

}  // namespace

RunTurns& RunTurns::shared() {
    static RunTurns turns;
    return turns;
}

RunOutcome RunTurns::take_turn(const std::string& job, Overlap overlap, const std::function<RunOutcome()>& run,
                               const RunHooks& hooks) {
    if (overlap == Overlap::allow) {
        open_run(hooks);
        return run();
    }

    std::unique_lock lock(mutex_);
    auto line = lines_.try_emplace(job).first;
    if (overlap == Overlap::coalesce && !line->second.empty()) {
        const std::shared_ptr<Turn>& last = line->second.back();
        if (last->shared && !last->started) {
            const std::shared_ptr<Turn> turn = last;
            ++turn->members;
            if (hooks.joined) hooks.joined(turn->run_id);
            turn->finished.wait(lock, [&] { return turn->done; });
            return outcome_of(turn, lock);
        }
    }
    auto turn = std::make_shared<Turn>();
    turn->shared = overlap == Overlap::coalesce;
    turn->run_id = open_run(hooks);
    line->second.push_back(turn);
    turn->at_front.wait(lock, [&] { return line->second.front() == turn; });
    turn->started = true;
    lock.unlock();

    std::optional<RunOutcome> outcome;
    std::exception_ptr failure;
    try {
        outcome = run();
    } catch (...) {
        failure = std::current_exception();
    }

    lock.lock();
    line->second.pop_front();
    if (line->second.empty())
        lines_.erase(line);
    else
        line->second.front()->at_front.notify_one();
    turn->done = true;
    if (turn->members > 1) {
        turn->outcome = std::move(outcome);
        turn->failure = failure;
        turn->finished.notify_all();
        return outcome_of(turn, lock);
    }
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
    return std::move(*outcome);
}

std::size_t RunTurns::waiting(const std::string& job) {
    std::lock_guard lock(mutex_);
    auto line = lines_.find(job);
    return line == lines_.end() ? 0 : waiting_in(line->second);
}

std::map<std::string, std::size_t> RunTurns::waiting_by_job() {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::size_t> counts;
    for (const auto& [job, line] : lines_) counts.emplace(job, waiting_in(line));
    return counts;
}

std::size_t RunTurns::waiting_in(const Line& line) {
    std::size_t count = 0;
    for (const auto& turn : line)
        if (!turn->started) count += turn->members;
    return count;
}

RunOutcome RunTurns::outcome_of(const std::shared_ptr<Turn>& turn, std::unique_lock<std::mutex>& lock) {
    // Nothing changes a finished turn, so its outcome is copied without the lock.
    lock.unlock();
    if (turn->failure) std::rethrow_exception(turn->failure);
    return RunOutcome{turn->outcome->ok, ByteBuffer(turn->outcome->job_output.view())};
}

}  // namespace jobhook
