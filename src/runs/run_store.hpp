#pragma once
// The service's side of the runs database: one connection that notes each run as it is accepted,
// starts each line and ends, the writes of concurrent runs committed together. A write that fails never stops a run: the
// run goes on as it would have, and "Runs database: <reason>" is logged at most once a minute.
// The writes that tell how runs ended (their ends, the leftovers of an earlier service marked
// interrupted) are kept when they fail and tried again until the database takes them, so that it
// ends up telling the truth. Closed at a clean stop with the log copied into the database file.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "log/record_rate.hpp"
#include "runs/checkpointer.hpp"
#include "runs/retention_book.hpp"
#include "runs/run_record.hpp"
#include "runs/sqlite.hpp"
#include "runs/write_batches.hpp"

namespace jobhook {

class RunStore {
public:
    // Opens (or creates) the database for writing; fails with the reason.
    static std::expected<std::unique_ptr<RunStore>, std::string> open(const std::string& path);
    // Writes what it still can of the ends it keeps, copies the log into the database and closes it.
    ~RunStore();

    const std::string& path() const { return path_; }

    // Called with each run an earlier service left waiting or running, oldest first, once it has been
    // written as interrupted.
    using Interrupted = std::function<void(RunId id, const std::string& job)>;
    // Runs that an earlier service left waiting or running become interrupted: now, or when the
    // database takes writes again. At start, before any run.
    void interrupt_leftovers(Interrupted on_interrupted);

    // A new run, waiting for its turn or running its first line; none when it could not be written.
    std::optional<RunId> begin(const RunStart& start);
    // A line is about to start: the run is running, its report holds the lines that have ended.
    void line_starts(RunId id, std::string_view report_so_far, std::string_view line);
    // The run has ended; then the job's ended runs beyond its newest `keep` runs are deleted.
    void end(RunId id, RunState state, std::string_view report, std::int64_t ended_at, std::int64_t keep);

    // Ends and leftovers still to be written; for tests.
    std::size_t writes_kept();

private:
    // An end that could not be written yet.
    struct KeptEnd {
        RunId id;
        RunState state;
        std::string report;
        std::int64_t ended_at;
        std::int64_t keep;
    };

    RunStore() = default;
    std::expected<void, std::string> read_book();
    void fault(const std::string& reason);
    std::expected<void, std::string> write_end(RunId id, RunState state, std::string_view report,
                                               std::int64_t ended_at, std::int64_t keep, std::size_t runs_under_way);
    std::expected<std::vector<std::pair<RunId, std::string>>, std::string> mark_leftovers();
    void keep_end(KeptEnd end);
    // Writes what is kept, as far as the database takes it.
    void write_kept();
    void retry_kept(std::stop_token stop);

    std::string path_;
    SqliteConnection connection_;
    Statement insert_, line_starts_, end_, prune_;
    WriteBatches batches_;
    // Runs begun and not yet ended: how many writes may soon join a batch.
    std::atomic<std::size_t> open_runs_{0};
    std::mutex book_lock_;
    RetentionBook book_;
    RecordRate faults_;  // a fault that repeats on every run is recorded once a minute
    RunId leftovers_up_to_ = 0;  // the highest id at the start: the runs an earlier service left

    std::mutex kept_lock_;
    std::condition_variable_any kept_changed_;
    std::vector<KeptEnd> kept_ends_;
    std::size_t kept_report_bytes_ = 0;
    Interrupted leftovers_;  // set while the leftovers are still to be marked

    std::unique_ptr<Checkpointer> checkpointer_;  // it stops before the connection closes
    std::jthread retries_;                        // last: it stops first
};

// The store of the running service: set once at start when `runs.database` is set, else none.
RunStore* service_runs();
void use_service_runs(std::unique_ptr<RunStore> store);

// "Runs database: database or disk is full"
std::string runs_fault_record(std::string_view reason);

// "Run 42 of deploy was interrupted: the service ended while it ran"
std::string interrupted_record(RunId id, std::string_view job);

}  // namespace jobhook
