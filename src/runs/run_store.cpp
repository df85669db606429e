/*
 * Records each run in the database and in an in-memory retention book that has to agree with it.
 * `open` prepares the statements, fills the book and starts the checkpointer and the retry thread.
 * A run then passes through `begin`, `line_starts` and `end`, whose writes go through `batches_`.
 * An end that fails is queued, and `retry_kept` has `write_kept` try it again after a pause.
 * `book_lock_` guards the book and `kept_lock_` the queue; neither is held when a write is handed
 * to `batches_`, because the writes take `book_lock_` themselves.
 */
#include "runs/run_store.hpp"

#include <algorithm>

#include "log/logger.hpp"
#include "runs/report_cap.hpp"
#include "runs/runs_schema.hpp"

namespace jobhook {
namespace {

// How long the writes kept after a failure wait before they are tried again.
constexpr std::chrono::seconds kRetryEvery{1};
// The most of kept ends' reports held in memory; the reports of later ones are not kept.
constexpr std::size_t kKeptReportBytes = 64 * 1024 * 1024;
constexpr std::string_view kReportNotKept = "[the report was not kept: the runs database could not be written]\n";

// A static inside the function is made on first use, so it does not depend on the order in which
// globals are set up.
std::unique_ptr<RunStore>& service_store() {
    static std::unique_ptr<RunStore> store;
    return store;
}

}  // namespace

RunStore* service_runs() { return service_store().get(); }
// Replacing the store destroys the old one, closing writes included, and leaves pointers from
// `service_runs` dangling.
void use_service_runs(std::unique_ptr<RunStore> store) { service_store() = std::move(store); }

std::string runs_fault_record(std::string_view reason) { return "Runs database: " + std::string(reason); }

std::string interrupted_record(RunId id, std::string_view job) {
    return "Run " + std::to_string(id) + " of " + std::string(job) + " was interrupted: the service ended while it ran";
}

// Any step that fails destroys the half-built store, whose destructor finds no retry thread and
// skips the closing writes.
std::expected<std::unique_ptr<RunStore>, std::string> RunStore::open(const std::string& path) {
    auto connection = open_runs_database(path, RunsAccess::write);
    if (!connection) return std::unexpected(connection.error());
    // The constructor is private, out of reach of std::make_unique.
    std::unique_ptr<RunStore> store(new RunStore);
    store->path_ = path;
    store->connection_ = std::move(*connection);
    sqlite3* db = store->connection_.get();
    const std::pair<Statement*, const char*> statements[] = {
        {&store->insert_,
         "INSERT INTO runs (job, state, started_at, client, ref, after, pusher, delivery, running_line,"
         " before_commit, repository, event, again_of, request_kept)"
         " VALUES (?1, ?8, ?2, ?3, ?4, ?5, ?6, ?7, ?9, ?10, ?11, ?12, ?13, 1)"},
        {&store->line_starts_, "UPDATE runs SET state = 'running', report = ?2, running_line = ?3 WHERE id = ?1"},
        {&store->end_,
         "UPDATE runs SET state = ?2, report = ?3, ended_at = ?4, running_line = NULL WHERE id = ?1"},
        {&store->prune_, "DELETE FROM runs WHERE id = ?1"},
    };
    for (auto [statement, sql] : statements) {
        auto prepared = Statement::prepare(db, sql);
        if (!prepared) return std::unexpected(prepared.error());
        *statement = std::move(*prepared);
    }
    // Must come before the first `begin`: it sets the highest leftover id and gives the book the
    // older runs.
    if (auto read = store->read_book(); !read) return std::unexpected(read.error());
    // Writes to a file that was removed or replaced would succeed and be lost with it.
    auto still_in_place = [db]() -> std::expected<void, std::string> {
        int moved = 0;
        // If SQLite cannot answer the question, the file counts as still in place and writes go
        // on.
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
            return std::unexpected(std::string("the file was removed or replaced; runs are kept again after a restart"));
        return {};
    };
    auto batches = WriteBatches::prepare(db, WriteBatches::kCompanionWait, still_in_place);
    if (!batches) return std::unexpected(batches.error());
    store->batches_ = std::move(*batches);
    auto checkpointer = Checkpointer::start(db, store->batches_, path);
    if (!checkpointer) return std::unexpected(checkpointer.error());
    store->checkpointer_ = std::move(*checkpointer);
    // Started last, when the members it uses are set. The raw pointer stays good because the store
    // does not move on the heap and its destructor joins the thread.
    store->retries_ = std::jthread([self = store.get()](std::stop_token stop) { self->retry_kept(stop); });
    return store;
}

RunStore::~RunStore() {
    if (!retries_.joinable()) return;  // never opened whole
    // Joined before the last `write_kept`, so that only this thread is writing kept ends. Ends
    // that fail even then are lost with the memory that held them.
    retries_.request_stop();
    retries_.join();
    write_kept();
    checkpointer_.reset();
    // Every run in the database file itself, so that a copy of that file alone holds them all.
    sqlite3_wal_checkpoint_v2(connection_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// The order by id matters to the book too: it takes the front of a job's queue as the oldest run
// and searches the queue by id.
std::expected<void, std::string> RunStore::read_book() {
    auto statement = Statement::prepare(connection_.get(),
                                        "SELECT id, job, state IN ('waiting', 'running') FROM runs ORDER BY id");
    if (!statement) return std::unexpected(statement.error());
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        // Ids rise from row to row, so the last one stays: rows 3, 4 and 9 leave 9, an empty table
        // leaves 0.
        leftovers_up_to_ = statement->integer(0);
        book_.add(statement->text(1), leftovers_up_to_, statement->integer(2) == 0);
    }
}

// The first try runs on the caller's thread. If it fails, the callback stays set and is later
// called from the retry thread, so it must be fit to run on either.
void RunStore::interrupt_leftovers(Interrupted on_interrupted) {
    {
        std::lock_guard guard(kept_lock_);
        leftovers_ = std::move(on_interrupted);
    }
    write_kept();
}

std::expected<std::vector<std::pair<RunId, std::string>>, std::string> RunStore::mark_leftovers() {
    // Only the runs that were there at the start: this service's own may be waiting or running by now.
    auto statement = Statement::prepare(connection_.get(),
                                        "UPDATE runs SET state = 'interrupted', running_line = NULL"
                                        " WHERE state IN ('waiting', 'running') AND id <= ?1 RETURNING id, job");
    if (!statement) return std::unexpected(statement.error());
    std::vector<std::pair<RunId, std::string>> runs;
    auto marked = batches_.write([&]() -> std::expected<void, std::string> {
        // Emptied inside the write, so that rows gathered by one attempt could not mix with those
        // of another.
        runs.clear();
        statement->bind(1, leftovers_up_to_);
        while (true) {
            auto row = statement->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            runs.emplace_back(statement->integer(0), statement->text(1));
        }
        statement->reset();
        return {};
    }, 1);
    if (!marked) return std::unexpected(marked.error());
    // RETURNING promises no order; sorting the pairs puts the lowest id, the oldest run, first.
    std::ranges::sort(runs);
    // Only after the write succeeded does the book count these runs as ended, which lets a later
    // end of the same job delete them.
    std::lock_guard guard(book_lock_);
    for (const auto& run : runs) book_.interrupted(run.first);
    return runs;
}

std::optional<RunId> RunStore::begin(const RunStart& start) {
    RunId id = 0;
    // Counts this run as well: with two already open it is 3, which tells the batch how many
    // writers may soon join.
    const std::size_t runs_under_way = open_runs_.fetch_add(1) + 1;
    auto inserted = batches_.write([&]() -> std::expected<void, std::string> {
        insert_.bind(1, std::string_view(start.job)).bind(2, start.started_at).bind(3, std::string_view(start.client));
        insert_.bind(4, start.ref).bind(5, start.after).bind(6, start.pusher).bind(7, start.delivery);
        insert_.bind(8, state_name(start.starts_at_once ? RunState::running : RunState::waiting));
        if (start.starts_at_once && start.first_line) insert_.bind(9, std::string_view(*start.first_line));
        insert_.bind(10, start.before).bind(11, start.repository).bind(12, start.event).bind(13, start.again_of);
        auto done = insert_.run();
        if (!done) return done;
        // Read inside the write, before another insert on this connection can change it.
        id = sqlite3_last_insert_rowid(connection_.get());
        // In the book within the batch, so that an end later in the same batch counts this run.
        std::lock_guard guard(book_lock_);
        book_.add(start.job, id, false);
        return done;
    }, runs_under_way);
    if (!inserted) {
        open_runs_.fetch_sub(1);
        // A nonzero id means the insert ran and the book took the run before the batch failed;
        // with 0 there is nothing to take out.
        if (id != 0) {
            std::lock_guard guard(book_lock_);
            book_.remove(id);
        }
        fault(inserted.error());
        return std::nullopt;
    }
    return id;
}

// A failed update is logged and not kept for a retry: each later update, and the end, writes the
// whole report again.
void RunStore::line_starts(RunId id, std::string_view report_so_far, std::string_view line) {
    std::string capped;
    std::string_view stored = stored_form(report_so_far, capped);
    auto updated = batches_.write([&] { return line_starts_.bind(1, id).bind_blob(2, stored).bind(3, line).run(); },
                                  open_runs_.load());
    if (!updated) fault(updated.error());
}

void RunStore::end(RunId id, RunState state, std::string_view report, std::int64_t ended_at, std::int64_t keep) {
    // Has to outlive the write, since `stored` may be a view into it.
    std::string capped;
    std::string_view stored = stored_form(report, capped);
    // The value before the subtraction, so the ending run still counts: of three open runs it
    // passes 3 and leaves 2.
    const std::size_t runs_under_way = open_runs_.fetch_sub(1);
    auto ended = write_end(id, state, stored, ended_at, keep, runs_under_way);
    if (ended) return;
    fault(ended.error());
    // `capped` is filled only for a report over the limit and can then be moved; otherwise the
    // caller's bytes are copied, as the queue outlives the view.
    keep_end(KeptEnd{id, state, capped.empty() ? std::string(stored) : std::move(capped), ended_at, keep});
}

// Puts the end and the deletions it causes into one batch. With runs 1, 2 and 3 of a job, `keep` 2
// and run 3 ending, the book gives up run 1 if it has ended, and its row is deleted. A run the
// book does not know gets its end written and deletes nothing.
std::expected<void, std::string> RunStore::write_end(RunId id, RunState state, std::string_view stored,
                                                     std::int64_t ended_at, std::int64_t keep,
                                                     std::size_t runs_under_way) {
    std::optional<Doomed> doomed;
    auto ended = batches_.write([&]() -> std::expected<void, std::string> {
        auto done = end_.bind(1, id).bind(2, state_name(state)).bind_blob(3, stored).bind(4, ended_at).run();
        if (!done) return done;
        {
            std::lock_guard guard(book_lock_);
            doomed = book_.end(id, keep);
        }
        if (doomed)
            for (RunId old : doomed->ids)
                if (done = prune_.bind(1, old).run(); !done) return done;
        return done;
    }, runs_under_way);
    // The book had already changed when a deletion or the batch failed. Without putting it back,
    // the retry would not find the run there and would delete none of the old ones.
    if (!ended && doomed) {
        std::lock_guard guard(book_lock_);
        book_.undo_end(id, *doomed);
    }
    return ended;
}

void RunStore::keep_end(KeptEnd end) {
    {
        std::lock_guard guard(kept_lock_);
        // Only the text is given up, not the end: with 60 MiB held, a 5 MiB report is replaced by
        // the short note, while a later small one may still fit.
        if (kept_report_bytes_ + end.report.size() > kKeptReportBytes) end.report = kReportNotKept;
        kept_report_bytes_ += end.report.size();
        kept_ends_.push_back(std::move(end));
    }
    kept_changed_.notify_all();
}

std::size_t RunStore::writes_kept() {
    std::lock_guard guard(kept_lock_);
    // Leftovers count as one write however many runs they cover, since one statement marks them
    // all.
    return kept_ends_.size() + (leftovers_ ? 1 : 0);
}

// Takes the queue under the lock and writes without it, so that runs ending meanwhile can still
// queue theirs. The callback is copied, not moved, so it stays set if marking fails.
void RunStore::write_kept() {
    Interrupted leftovers;
    std::vector<KeptEnd> ends;
    {
        std::lock_guard guard(kept_lock_);
        leftovers = leftovers_;
        ends.swap(kept_ends_);
        kept_report_bytes_ = 0;
    }
    std::size_t written = 0;
    std::optional<std::string> failure;
    if (leftovers) {
        if (auto marked = mark_leftovers(); !marked) {
            failure = marked.error();
        } else {
            {
                std::lock_guard guard(kept_lock_);
                leftovers_ = nullptr;
            }
            // Called without the lock and after `leftovers_` was cleared, so the runs are not
            // reported again by a later try.
            for (const auto& [id, job] : *marked) leftovers(id, job);
        }
    }
    // Stops at the first failure, and tries no end at all when marking the leftovers failed.
    while (!failure && written < ends.size()) {
        const KeptEnd& end = ends[written];
        // Passes 1 because this loop waits for each write before it starts the next.
        if (auto ended = write_end(end.id, end.state, end.report, end.ended_at, end.keep, 1); !ended)
            failure = ended.error();
        else
            ++written;
    }
    if (!failure) return;
    fault(*failure);
    {
        std::lock_guard guard(kept_lock_);
        // Adds to the count instead of setting it, as other ends may have been queued during the
        // writes.
        for (std::size_t i = written; i < ends.size(); ++i) kept_report_bytes_ += ends[i].report.size();
        // Unwritten ends return to the front, ahead of newer ones: if the second of three fails,
        // the second and third go back in that order.
        kept_ends_.insert(kept_ends_.begin(), std::make_move_iterator(ends.begin() + static_cast<std::ptrdiff_t>(written)),
                          std::make_move_iterator(ends.end()));
    }
    kept_changed_.notify_all();
}

void RunStore::retry_kept(std::stop_token stop) {
    std::unique_lock guard(kept_lock_);
    while (true) {
        // Returns false only when a stop is asked for with nothing kept. A stop with work pending
        // is caught by the timed wait below, and the destructor makes the last try.
        if (!kept_changed_.wait(guard, stop, [&] { return !kept_ends_.empty() || leftovers_; })) return;
        // The database was busy or full a moment ago: a pause before the next try.
        if (kept_changed_.wait_for(guard, stop, kRetryEvery, [] { return false; }), stop.stop_requested()) return;
        // `write_kept` locks this same mutex, which is not recursive, so holding it here would
        // deadlock.
        guard.unlock();
        write_kept();
        guard.lock();
    }
}

void RunStore::fault(const std::string& reason) {
    // A reason that arrives while no record is due is dropped, not saved for later.
    if (faults_.due(std::chrono::steady_clock::now())) log_record({runs_fault_record(reason)});
}

}  // namespace jobhook
