/*
 * Reports a run's progress and its end to the store, and words the records of cancelled and
 * repeated runs. The three endings share `end_written`, so the first to come is the one kept.
 */
#include "job/kept_run.hpp"

#include <chrono>
#include <utility>

namespace jobhook {

void KeptRun::line_starts(std::string_view report_so_far, std::string_view line) {
    // The flag is used up by the first call, whose line the run's start already wrote; later calls
    // reach the store.
    if (std::exchange(first_line_noted, false)) return;
    if (store && id) store->line_starts(*id, report_so_far, line);
}

void KeptRun::ended(bool ok, std::string_view report) {
    // The exchange stands last, so a run without store or id leaves the flag alone. It is set
    // before the store is called, so an end that throws is not tried again.
    if (!store || !id || std::exchange(end_written, true)) return;
    store->end(*id, ok ? RunState::ok : RunState::failed, report, now_for_runs(), keep);
}

void KeptRun::refused_at_stop() {
    if (!store || !id || std::exchange(end_written, true)) return;
    store->end(*id, RunState::refused, kRefusedAtStopReply, now_for_runs(), keep);
}

void KeptRun::cancelled(std::string_view report) {
    if (!store || !id || std::exchange(end_written, true)) return;
    store->end(*id, RunState::cancelled, report, now_for_runs(), keep);
}

std::string cancelled_record(RunId id, std::string_view job, std::string_view by) {
    return "Run " + std::to_string(id) + " of " + std::string(job) + " was cancelled by " + std::string(by);
}

std::string again_record(RunId id, std::string_view job, RunId of, std::string_view what, std::string_view by) {
    return "Run " + std::to_string(id) + " of " + std::string(job) + " again as run " + std::to_string(of) + ", " +
           std::string(what) + " by " + std::string(by);
}

std::int64_t now_for_runs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace jobhook
