/*
 * Runs a job's share on a thread of its own while the request waits, and lets the request answer
 * first when the run takes too long. Both sides meet in one Meeting: the run's thread publishes
 * its id, then its outcome or failure, and the request waits on these. A request that goes ahead
 * leaves its lease there for the run to hold until its end.
 */
#include "job/early_reply.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "http/request_threads.hpp"
#include "http/request_lease.hpp"
#include "log/logger.hpp"

namespace jobhook {
namespace {

// What the request's thread and the run's thread share.
struct Meeting {
    std::mutex lock;
    std::condition_variable changed;
    // Kept apart from the id, because a share may join with none.
    bool joined = false;
    std::optional<RunId> id;
    std::optional<TurnResult> outcome;
    std::exception_ptr failure;
    bool answered_early = false;
    // The request's lease, taken over when the request is answered first: the run outlasts it.
    std::shared_ptr<const RequestLease> outlasting;
    RunAcceptance acceptance;
};

void run_share(const RunShare& share, Meeting& meeting) {
    auto joined = [&meeting](std::optional<RunId> id) {
        std::lock_guard guard(meeting.lock);
        meeting.id = id;
        meeting.joined = true;
        meeting.changed.notify_all();
    };
    std::optional<TurnResult> outcome;
    std::exception_ptr failure;
    try {
        outcome = share(joined, &meeting.acceptance);
    } catch (...) {
        failure = std::current_exception();
    }
    std::shared_ptr<const RequestLease> outlasting;
    {
        std::lock_guard guard(meeting.lock);
        meeting.outcome = std::move(outcome);
        meeting.failure = failure;
        // Taken under the lock that publishes the outcome: the request has either left its lease
        // by now or will see that the run ended.
        outlasting = std::move(meeting.outlasting);
        meeting.changed.notify_all();
    }
    // With a lease in hand the request is already answered, so nobody waits to rethrow the
    // failure.
    if (failure && outlasting) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& caught) {
            log_record({"Run ended by a failure after its early reply:", caught.what()});
        } catch (...) {
            log_record({"Run ended by a failure after its early reply"});
        }
    }
    // Last: the end of the last lease during a stop ends the serving.
    outlasting.reset();
}

}  // namespace

EarlyWait run_with_deadline(RunShare share, std::chrono::steady_clock::time_point deadline, Context& context,
                            bool until_joined) {
    // Owned by both threads, since the run may still use it after this function returns.
    auto meeting = std::make_shared<Meeting>();
    try {
        run_on_request_thread([meeting, share] { run_share(share, *meeting); });
    } catch (const std::system_error&) {
        // No thread to be had: the request waits for the whole run, as without the setting.
        EarlyWait wait;
        // The share runs on the calling thread here, so its exception goes straight to the caller.
        wait.outcome = share([&](std::optional<RunId> id) { wait.id = id; }, nullptr);
        return wait;
    }

    std::unique_lock guard(meeting->lock);
    auto ended = [&] { return meeting->outcome || meeting->failure; };
    auto outcome = [&] {
        if (meeting->failure) std::rethrow_exception(meeting->failure);
        return EarlyWait{meeting->id, std::move(meeting->outcome)};
    };
    // The deadline plays no part in this case; a share that ends without joining also ends the
    // wait.
    if (until_joined) {
        meeting->changed.wait(guard, [&] { return meeting->joined || ended(); });
        if (ended()) return outcome();
    } else if (meeting->changed.wait_until(guard, deadline, ended)) {
        return outcome();
    }
    if (!meeting->acceptance.accept()) {
        // A stop came first: the run's outcome answers the request.
        meeting->changed.wait(guard, ended);
        return outcome();
    }
    meeting->outlasting = context.lease;
    return EarlyWait{meeting->joined ? meeting->id : std::nullopt, std::nullopt};
}

// With "10s" and run 7 the body says "Still running after 10s; the job goes on." and then "Run:
// 7"; without an id, that line and the header are left out.
void reply_early(Reply& reply, std::string_view reply_within, std::optional<RunId> id) {
    std::string body = "Still running after " + std::string(reply_within) + "; the job goes on.\n";
    if (id) body += "Run: " + std::to_string(*id) + "\n";
    commit_text(reply, 202, body);
    mark_run(reply, id);
}

void mark_run(Reply& reply, std::optional<RunId> id) {
    if (id) reply.set_header("X-Jobhook-Run", std::to_string(*id));
}

}  // namespace jobhook
