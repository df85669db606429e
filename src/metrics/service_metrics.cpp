/*
 * Keeps the service's Prometheus metrics in one registry and renders them as text. Counters,
 * durations and the running gauge change as events are reported, while the waiting gauges and the
 * process figures are set only when a page is built. Job names handed over by count_jobs are
 * merely stored, and the next page creates their series. The registry and its families do their
 * own locking; waiting_lock covers only the two collections of job names.
 */
#include "metrics/service_metrics.hpp"

#include <mutex>
#include <set>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "metrics/process_metrics.hpp"

namespace jobhook {
namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;

// With no default case, a compiler can warn when a new result has no label; the last return covers
// a value outside the enumeration.
std::string_view result_label(RunResult result) {
    switch (result) {
        case RunResult::ok: return "ok";
        case RunResult::failed: return "failed";
        case RunResult::interrupted: return "interrupted";
        case RunResult::cancelled: return "cancelled";
    }
    return "failed";
}

// From a tenth of a second to an hour: a hook's run is rarely shorter, and a run longer than an
// hour is counted in +Inf.
const prometheus::Histogram::BucketBoundaries& duration_buckets() {
    // Bounds must ascend and are inclusive. The text output is cumulative, so a run of 45 seconds
    // counts under 60 and under every greater bound.
    static const prometheus::Histogram::BucketBoundaries buckets{0.1, 0.25, 0.5, 1,   2.5,  5,    10,
                                                                 30,  60,   120, 300, 600, 1800, 3600};
    return buckets;
}

// Members are initialised in the order they are declared, so the registry must stay first: the
// references below are bound to families registered in it, and it owns them.
struct Metrics {
    prometheus::Registry registry;
    prometheus::Family<prometheus::Counter>& runs =
        BuildCounter().Name("jobhook_runs_total").Help("Runs that ended, by job and result.").Register(registry);
    prometheus::Family<prometheus::Histogram>& durations =
        BuildHistogram()
            .Name("jobhook_run_duration_seconds")
            .Help("How long the runs that ended took, from the start of their first line to their closing announcement.")
            .Register(registry);
    prometheus::Family<prometheus::Gauge>& running =
        BuildGauge().Name("jobhook_runs_running").Help("Runs running their lines now.").Register(registry);
    prometheus::Family<prometheus::Gauge>& waiting =
        BuildGauge().Name("jobhook_requests_waiting").Help("Requests waiting for a run that has not started.").Register(registry);
    // A family used without labels has a single series. Adding it here makes it appear at 0 before
    // the first failure.
    prometheus::Counter& failed_announcements =
        BuildCounter()
            .Name("jobhook_announcements_failed_total")
            .Help("Announcements that the Bot API refused or that got no answer in time.")
            .Register(registry)
            .Add({});
    // No series is added here: each status gets its own when it is first counted.
    prometheus::Family<prometheus::Counter>& refused =
        BuildCounter()
            .Name("jobhook_requests_refused_total")
            .Help("Requests refused before routing (400, 408, 431, 503) and by the secret check (403).")
            .Register(registry);
    prometheus::Family<prometheus::Counter>& actions =
        BuildCounter()
            .Name("jobhook_actions_total")
            .Help("Actions an operator took on runs (cancel, again), by action.")
            .Register(registry);
    prometheus::Family<prometheus::Gauge>& build_info =
        BuildGauge().Name("jobhook_build_info").Help("Always 1; the version in its label.").Register(registry);
    prometheus::Gauge& start_time = BuildGauge()
                                        .Name("process_start_time_seconds")
                                        .Help("Start time of the process since unix epoch in seconds.")
                                        .Register(registry)
                                        .Add({});
    prometheus::Gauge& resident_memory = BuildGauge()
                                             .Name("process_resident_memory_bytes")
                                             .Help("Resident memory size in bytes.")
                                             .Register(registry)
                                             .Add({});

    // Guards waiting_jobs and unseen_jobs.
    std::mutex waiting_lock;
    std::set<std::string> waiting_jobs;  // the jobs that have a waiting gauge
    // The jobs whose series at zero the page builds when it is next served: built at start, a
    // series costs hash lookups and allocations for each of many jobs, which a page may never need.
    std::vector<std::string> unseen_jobs;

    // Takes waiting_lock itself, so a caller must not hold it: the mutex is not recursive. Add
    // returns the existing gauge when the job already has one. Noting the name lets a later page
    // set the gauge back to 0.
    prometheus::Gauge& waiting_of(const std::string& job) {
        std::lock_guard guard(waiting_lock);
        waiting_jobs.insert(job);
        return waiting.Add({{"job", job}});
    }
};

Metrics& metrics() {
    static Metrics instance;
    return instance;
}

}  // namespace

void set_build_version(std::string_view version) {
    metrics().build_info.Add({{"version", std::string(version)}}).Set(1);
}

void count_jobs(std::vector<std::string> jobs) {
    Metrics& m = metrics();
    // A reload's jobs replace those of the table before, whose series were never asked for.
    std::lock_guard guard(m.waiting_lock);
    // Only the names are kept, so this stays cheap with many jobs; metrics_page takes the list and
    // empties it.
    m.unseen_jobs = std::move(jobs);
}

RunningRunCount::RunningRunCount(const std::string& job) {
    prometheus::Gauge& gauge = metrics().running.Add({{"job", job}});
    gauge.Increment();
    // The address is kept so that the destructor lowers this same gauge without another lookup. It
    // stays valid because the family owns the gauge and nothing here removes a series.
    gauge_ = &gauge;
}

// The cast must name the same type whose address the constructor stored.
RunningRunCount::~RunningRunCount() { static_cast<prometheus::Gauge*>(gauge_)->Decrement(); }

void count_run_end(const std::string& job, RunResult result, std::chrono::nanoseconds duration) {
    Metrics& m = metrics();
    m.runs.Add({{"job", job}, {"result", std::string(result_label(result))}}).Increment();
    // An interrupted run is counted by result but has no duration observed. After three ok runs
    // and one interrupted, the results add up to 4 and the histogram's count is 3.
    if (result != RunResult::interrupted)
        m.durations.Add({{"job", job}}, duration_buckets())
            .Observe(std::chrono::duration<double>(duration).count());
}

void count_failed_announcement() { metrics().failed_announcements.Increment(); }

void count_action(std::string_view action) { metrics().actions.Add({{"action", std::string(action)}}).Increment(); }

void count_refused_request(int status) { metrics().refused.Add({{"status", std::to_string(status)}}).Increment(); }

std::string metrics_page(const std::map<std::string, std::size_t>& waiting) {
    Metrics& m = metrics();
    std::vector<std::string> unseen;
    {
        std::lock_guard guard(m.waiting_lock);
        // The swap takes the list and leaves an empty one, so two pages served at once do not both
        // build it. The lock is released before the loop because waiting_of needs it.
        unseen.swap(m.unseen_jobs);
    }
    for (const std::string& job : unseen) {
        // Add without Increment creates a series at 0 and leaves an existing one as it is, so a
        // job that comes back after a reload keeps its counts. A cancelled series appears only
        // with the first cancelled run.
        for (RunResult result : {RunResult::ok, RunResult::failed, RunResult::interrupted})
            m.runs.Add({{"job", job}, {"result", std::string(result_label(result))}});
        m.durations.Add({{"job", job}}, duration_buckets());
        m.running.Add({{"job", job}});
        m.waiting_of(job);
    }
    {
        std::set<std::string> jobs;
        {
            std::lock_guard guard(m.waiting_lock);
            // Copied under the lock, since waiting_of takes the same lock for each job in the loop
            // below.
            jobs = m.waiting_jobs;
        }
        // Jobs that have requests waiting but no gauge yet join the set, so they get one now.
        for (const auto& [job, count] : waiting) jobs.insert(job);
        for (const std::string& job : jobs) {
            auto found = waiting.find(job);
            // A job missing from waiting is set to 0, or its gauge would keep the last count. With
            // gauges for a and b and waiting holding only a with 2, a becomes 2 and b becomes 0.
            m.waiting_of(job).Set(found == waiting.end() ? 0 : static_cast<double>(found->second));
        }
    }
    // When /proc gives no figure, the gauge keeps its earlier value, which is 0 at first.
    if (auto start = process_start_time_seconds()) m.start_time.Set(*start);
    if (auto resident = process_resident_memory_bytes()) m.resident_memory.Set(*resident);
    // Collect takes the values as they stand, so it has to come after the gauges are set.
    return prometheus::TextSerializer().Serialize(m.registry.Collect());
}

}  // namespace jobhook
