/*
 * Exercises how RunTurns orders overlapping runs of a job: one after another, merged into one, or
 * side by side, and what cancelling, failing, reloading and stopping do to the requests that wait.
 * Each request calls take_turn on a thread of its own, and most of the runs are held in a HeldRuns
 * until the test releases them. The tests advance only once a started or waiting count shows that
 * the previous request has arrived, which makes the order of arrival certain without fixed sleeps.
 * Runs are numbered as they start, so an answer's text tells which run served it.
 */
#include "job/run_turns.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace jobhook {
namespace {

using namespace std::chrono_literals;

// How many requests of the job wait for a run that has not started.
std::size_t waiting_of(RunTurns& turns, const std::string& job) {
    // A job without an entry has nobody waiting, so a missing key reads as zero.
    auto counts = turns.waiting_by_job();
    auto count = counts.find(job);
    return count == counts.end() ? 0 : count->second;
}

// Runs of a job that each wait to be released, so that a test decides when each one ends.
class HeldRuns {
public:
    // A run that counts itself, notes how many runs go at once, waits for its release and answers
    // with its number.
    RunOutcome run() {
        // Numbers start at 1 and follow the order in which runs start. Counting comes before the
        // wait below, so a test can see a run that is still held.
        const int number = ++started_;
        const int now_running = ++running_;
        int seen = most_at_once_.load();
        // Raises the maximum without a lock. If another run changed it in between, the exchange
        // reloads seen and the loop compares again, so a higher value is never overwritten by a
        // lower one.
        while (now_running > seen && !most_at_once_.compare_exchange_weak(seen, now_running)) {
        }
        std::unique_lock lock(mutex_);
        // The condition is on the number, not on the wake-up: a release made before this run
        // started still lets it through, and waking up for another run's release does not.
        released_.wait(lock, [&] { return released_count_ >= number; });
        --running_;
        // Odd runs succeed and even ones fail, so a test can tell whether the ok flag was passed
        // on along with the text.
        return RunOutcome{number % 2 == 1, ByteBuffer("run " + std::to_string(number))};
    }
    // The count is a total, not an addition: release(2) lets runs 1 and 2 end, whichever of them
    // have started by then.
    void release(int count) {
        std::lock_guard lock(mutex_);
        released_count_ = count;
        released_.notify_all();
    }
    int started() const { return started_; }
    int most_at_once() const { return most_at_once_; }

private:
    // The counters are atomic because tests read them while runs on other threads change them.
    std::atomic<int> started_{0};
    std::atomic<int> running_{0};
    std::atomic<int> most_at_once_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    // Guarded by mutex_, so that a run cannot miss a release between checking the count and going
    // to sleep.
    int released_count_ = 0;
};

// What a request got, in a form that is easy to compare: the run's text, or with ok false a word
// for why there was no run.
struct Answer {
    bool ok;
    std::string body;
};

// A request taking its turn on its own thread.
// The configurations a request can be routed by: before and after a reload.
const int kBefore = 0;
// Only the addresses of these two serve as configurations; their values are not used.
const int kAfter = 1;

// A request taking its turn on its own thread; "refused" when it got no run.
std::future<Answer> request(RunTurns& turns, const std::string& job, Overlap overlap, HeldRuns& runs,
                            const void* configuration = &kBefore) {
    // The thread keeps references to turns and runs, so both must outlive it. The future of
    // std::async joins the thread when destroyed, which is why the tests release their runs before
    // the futures go out of scope.
    return std::async(std::launch::async, [&turns, job, overlap, &runs, configuration] {
        // Blocks until the run that serves this request has ended or it is settled that there will
        // be none.
        auto outcome = turns.take_turn(job, configuration, overlap, [&] { return runs.run(); });
        if (!outcome) {
            const NoRun why = outcome.error();
            return Answer{false, why == NoRun::refused_at_stop ? "refused" : why == NoRun::cancelled ? "cancelled" : "stopping"};
        }
        return Answer{outcome->ok, std::string(outcome->job_output.view())};
    });
}

// Bounded wait for a condition that other threads bring about.
template <class Condition>
bool eventually(Condition condition) {
    // Gives up after about five seconds, 1000 rounds of 5 ms, so a condition that never comes
    // fails the test instead of hanging it.
    for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
    return condition();
}

TEST(RunTurns, QueueRunsOneAtATimeInArrivalOrderEachItsOwn) {
    RunTurns turns;
    HeldRuns runs;
    std::vector<std::future<Answer>> answers;
    answers.push_back(request(turns, "deploy", Overlap::queue, runs));
    ASSERT_TRUE(eventually([&] { return runs.started() == 1; }));
    for (int i = 1; i < 4; ++i) {
        answers.push_back(request(turns, "deploy", Overlap::queue, runs));
        // The next request is made only once this one is in line; otherwise the threads could
        // arrive in any order and the numbers below would not be fixed.
        ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == static_cast<std::size_t>(i); }));
    }
    for (int released = 1; released <= 4; ++released) {
        runs.release(released);
        // The run with number n has to answer the request at index n - 1, which holds only if the
        // line is first come, first served.
        EXPECT_EQ(answers[released - 1].get().body, "run " + std::to_string(released));
    }
    EXPECT_EQ(runs.started(), 4);
    EXPECT_EQ(runs.most_at_once(), 1);
    EXPECT_EQ(waiting_of(turns, "deploy"), 0u);
}

TEST(RunTurns, ACancelledWaitingRunLeavesItsLineAndTheNextRunsInTurn) {
    RunTurns turns;
    HeldRuns runs;
    auto first = request(turns, "deploy", Overlap::queue, runs);
    ASSERT_TRUE(eventually([&] { return runs.started() == 1; }));
    // The waiting run has id 2, the one behind it 3.
    std::int64_t next_id = 2;
    std::vector<std::future<Answer>> waiting;
    for (int i = 0; i < 2; ++i) {
        // The id is taken while the lambda is made, on the test's thread, so the two requests get
        // 2 and 3 whatever the threads do. open_run hands it to RunTurns, and cancel_waiting finds
        // the run by it.
        waiting.push_back(std::async(std::launch::async, [&turns, &runs, id = next_id++] {
            RunHooks hooks{.open_run = [id] { return std::optional<std::int64_t>(id); }};
            auto outcome = turns.take_turn("deploy", &kBefore, Overlap::queue, [&] { return runs.run(); }, hooks);
            return outcome ? Answer{outcome->ok, std::string(outcome->job_output.view())}
                           : Answer{false, outcome.error() == NoRun::cancelled ? "cancelled" : "other"};
        }));
        ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == static_cast<std::size_t>(i + 1); }));
    }
    EXPECT_FALSE(turns.cancel_waiting(1)) << "the running run is no waiting one";
    EXPECT_TRUE(turns.cancel_waiting(2));
    EXPECT_FALSE(turns.cancel_waiting(2)) << "once";
    EXPECT_EQ(waiting[0].get().body, "cancelled");
    // Two releases are enough for three requests: the cancelled run never reached HeldRuns, so the
    // one behind it becomes run 2.
    runs.release(2);
    EXPECT_EQ(first.get().body, "run 1");
    EXPECT_EQ(waiting[1].get().body, "run 2");
    EXPECT_EQ(runs.started(), 2);
}

TEST(RunTurns, CoalesceGivesTheRequestsThatWaitedOneRunAndItsOutcome) {
    RunTurns turns;
    HeldRuns runs;
    auto first = request(turns, "deploy", Overlap::coalesce, runs);
    ASSERT_TRUE(eventually([&] { return runs.started() == 1; }));
    std::vector<std::future<Answer>> late;
    for (int i = 1; i <= 3; ++i) {
        late.push_back(request(turns, "deploy", Overlap::coalesce, runs));
        ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == static_cast<std::size_t>(i); }));
    }
    // Only run 1 is let go. Run 2 starts and is held, which leaves time to add a request while it
    // is under way.
    runs.release(1);
    const Answer answer = first.get();
    EXPECT_EQ(answer.body, "run 1");
    EXPECT_TRUE(answer.ok);

    // The second run has started for all three; a request that comes now waits for a third.
    ASSERT_TRUE(eventually([&] { return runs.started() == 2; }));
    auto later = request(turns, "deploy", Overlap::coalesce, runs);
    ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == 1; }));
    runs.release(2);
    for (auto& answer : late) {
        const Answer shared = answer.get();
        EXPECT_EQ(shared.body, "run 2");
        // Run 2 is an even one and so fails; all three sharers have to see that failure.
        EXPECT_FALSE(shared.ok);
    }
    runs.release(3);
    EXPECT_EQ(later.get().body, "run 3");
    EXPECT_EQ(runs.started(), 3);
    EXPECT_EQ(runs.most_at_once(), 1);
}

TEST(RunTurns, AllowAndOtherJobsDoNotWait) {
    RunTurns turns;
    HeldRuns runs;
    std::vector<std::future<Answer>> answers;
    answers.push_back(request(turns, "deploy", Overlap::queue, runs));
    answers.push_back(request(turns, "docs", Overlap::queue, runs));
    answers.push_back(request(turns, "deploy", Overlap::allow, runs));
    answers.push_back(request(turns, "deploy", Overlap::allow, runs));
    // All four have started while none is released, so none of them can have waited for another.
    EXPECT_TRUE(eventually([&] { return runs.started() == 4; }));
    runs.release(4);
    for (auto& answer : answers) answer.get();
    EXPECT_EQ(runs.most_at_once(), 4);
}

TEST(RunTurns, AFailedRunReachesEveryRequestThatSharedIt) {
    RunTurns turns;
    HeldRuns runs;
    auto first = request(turns, "deploy", Overlap::coalesce, runs);
    ASSERT_TRUE(eventually([&] { return runs.started() == 1; }));
    // A future without a value still carries an exception, so get() below rethrows what take_turn
    // threw on that thread.
    std::vector<std::future<void>> failing;
    for (int i = 1; i <= 2; ++i) {
        failing.push_back(std::async(std::launch::async, [&] {
            (void)turns.take_turn("deploy", &kBefore, Overlap::coalesce,
                                  [&]() -> RunOutcome { throw std::runtime_error("no memory"); });
        }));
        ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == static_cast<std::size_t>(i); }));
    }
    runs.release(1);
    first.get();
    for (auto& failure : failing) EXPECT_THROW(failure.get(), std::runtime_error);
    // The turn is given on after a failure.
    auto next = request(turns, "deploy", Overlap::queue, runs);
    // The failed run threw without going through HeldRuns, so this one is number 2.
    runs.release(2);
    EXPECT_EQ(next.get().body, "run 2");
}

TEST(RunTurns, CoalescedRequestsShareOneCopyOfTheOutput) {
    RunTurns turns;
    HeldRuns runs;
    auto first = request(turns, "deploy", Overlap::coalesce, runs);
    ASSERT_TRUE(eventually([&] { return runs.started() == 1; }));
    std::vector<std::future<const char*>> bodies;
    for (int i = 1; i <= 3; ++i) {
        bodies.push_back(std::async(std::launch::async, [&] {
            auto outcome = turns.take_turn("deploy", &kBefore, Overlap::coalesce, [&] { return runs.run(); });
            // The address of the bytes, not the text: equal text could still be separate copies.
            return outcome ? outcome->job_output.data() : nullptr;
        }));
        ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == static_cast<std::size_t>(i); }));
    }
    // Run 1 is the first request's own and run 2 is the one the three share, so both are let go at
    // once.
    runs.release(2);
    first.get();
    const char* shared = bodies[0].get();
    ASSERT_NE(shared, nullptr);
    for (std::size_t i = 1; i < bodies.size(); ++i) EXPECT_EQ(bodies[i].get(), shared) << "the same bytes, not a copy";
}

TEST(RunTurns, ARequestAfterAReloadNeverJoinsARunOfTheConfigurationBefore) {
    RunTurns turns;
    HeldRuns runs;
    auto first = request(turns, "deploy", Overlap::coalesce, runs);
    ASSERT_TRUE(eventually([&] { return runs.started() == 1; }));
    auto before = request(turns, "deploy", Overlap::coalesce, runs, &kBefore);
    ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == 1; }));
    // These two may arrive in either order; what counts is that both come after the request of the
    // earlier configuration.
    auto after = request(turns, "deploy", Overlap::coalesce, runs, &kAfter);
    auto after_too = request(turns, "deploy", Overlap::coalesce, runs, &kAfter);
    ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == 3; }));
    // All three runs may end as soon as they start, so their order comes from RunTurns alone.
    runs.release(3);
    EXPECT_EQ(first.get().body, "run 1");
    EXPECT_EQ(before.get().body, "run 2");
    EXPECT_EQ(after.get().body, "run 3") << "a run of its own";
    EXPECT_EQ(after_too.get().body, "run 3") << "shared with the requests of its own configuration";
    EXPECT_EQ(runs.started(), 3);
}

TEST(RunTurns, AStopRefusesTheWaitingRequestsAndCountsOnlyStartedRuns) {
    RunTurns turns;
    HeldRuns runs;
    auto running = request(turns, "deploy", Overlap::queue, runs);
    ASSERT_TRUE(eventually([&] { return runs.started() == 1; }));
    auto beside = request(turns, "docs", Overlap::allow, runs);
    ASSERT_TRUE(eventually([&] { return runs.started() == 2; }));
    std::vector<std::future<Answer>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(request(turns, "deploy", Overlap::queue, runs));
    auto coalesced = request(turns, "web", Overlap::coalesce, runs);
    // The web job had nothing running, so its first request starts at once as run 3, next to the
    // deploy and docs runs.
    ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == 3 && runs.started() == 3; }));
    auto joined = request(turns, "web", Overlap::coalesce, runs);
    auto joined_too = request(turns, "web", Overlap::coalesce, runs);
    ASSERT_TRUE(eventually([&] { return waiting_of(turns, "web") == 2; }));
    EXPECT_EQ(turns.running(), 3u);

    const StopCounts counts = turns.stop();
    EXPECT_EQ(counts.running, 3u);
    // Requests are counted, not runs: three wait for deploy and two for web, though those two
    // would have shared one run.
    EXPECT_EQ(counts.refused, 5u);
    for (auto& answer : waiting) EXPECT_EQ(answer.get().body, "refused");
    EXPECT_EQ(joined.get().body, "refused");
    EXPECT_EQ(joined_too.get().body, "refused");
    EXPECT_EQ(request(turns, "other", Overlap::allow, runs).get().body, "stopping") << "no run starts after a stop";
    // The runs are still held up to here, so stop() returned without waiting for them to end.
    runs.release(3);
    EXPECT_EQ(running.get().body, "run 1") << "a started run goes on to its end";
    beside.get();
    coalesced.get();
    EXPECT_EQ(runs.started(), 3);
    EXPECT_EQ(turns.running(), 0u);
}

// A run whose caller was told it goes on runs in its turn after a stop; only the runs none of
// whose requests gave that word are refused, each noted once by the request that made it.
TEST(RunTurns, AStopRunsTheAcceptedRunsInTheirTurn) {
    RunTurns turns;
    HeldRuns runs;
    auto running = request(turns, "deploy", Overlap::queue, runs);
    ASSERT_TRUE(eventually([&] { return runs.started() == 1; }));
    // Sized once and never grown, because the hooks keep pointers to its elements.
    std::vector<RunAcceptance> acceptances(4);
    std::atomic<int> refusals_noted{0};
    auto waiting = [&](Overlap overlap, RunAcceptance& acceptance) {
        // overlap is copied since the parameter ends when this call returns; the acceptance is an
        // object of the caller's that lives on.
        return std::async(std::launch::async, [&, overlap] {
            RunHooks hooks{.refused = [&](NoRun) { ++refusals_noted; }, .acceptance = &acceptance};
            auto outcome = turns.take_turn("deploy", &kBefore, overlap, [&] { return runs.run(); }, hooks);
            return outcome ? std::string(outcome->job_output.view()) : std::string("refused");
        });
    };
    auto accepted = waiting(Overlap::queue, acceptances[0]);
    ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == 1; }));
    auto refused = waiting(Overlap::queue, acceptances[1]);
    ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == 2; }));
    auto shared = waiting(Overlap::coalesce, acceptances[2]);
    ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == 3; }));
    auto joined = waiting(Overlap::coalesce, acceptances[3]);
    ASSERT_TRUE(eventually([&] { return waiting_of(turns, "deploy") == 4; }));
    ASSERT_TRUE(acceptances[0].accept());
    // The word comes from the request that joined, not from the one that made the run. One
    // accepting request is enough to keep a shared run, so the third and fourth both get run 3.
    ASSERT_TRUE(acceptances[3].accept());

    const StopCounts counts = turns.stop();
    EXPECT_EQ(counts.running, 3u) << "the running run and the two accepted ones";
    EXPECT_EQ(counts.refused, 1u);
    EXPECT_EQ(refused.get(), "refused");
    EXPECT_FALSE(acceptances[1].accept()) << "no word is given after the refusal";
    EXPECT_FALSE(acceptances[2].accept()) << "its run goes on, but it is answered by the run's end";
    runs.release(3);
    EXPECT_EQ(running.get().body, "run 1");
    EXPECT_EQ(accepted.get(), "run 2");
    EXPECT_EQ(shared.get(), "run 3");
    EXPECT_EQ(joined.get(), "run 3");
    EXPECT_EQ(refusals_noted, 1);

    // The word is given before take_turn is called and after the stop. Without it, a request
    // arriving now would be turned away at once, as in the test before.
    RunAcceptance late;
    ASSERT_TRUE(late.accept());
    auto after_stop = waiting(Overlap::queue, late);
    runs.release(4);
    EXPECT_EQ(after_stop.get(), "run 4") << "accepted before its turn was taken, it runs all the same";
}

TEST(RunTurns, StopRecords) {
    // The count decides between the singular and the plural.
    EXPECT_EQ(refused_waiting_record(9), "Refused 9 waiting requests: the service is stopping");
    EXPECT_EQ(refused_waiting_record(1), "Refused 1 waiting request: the service is stopping");
}

}  // namespace
}  // namespace jobhook
