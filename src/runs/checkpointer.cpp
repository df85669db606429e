#include "runs/checkpointer.hpp"

#include <algorithm>
#include <utility>

namespace jobhook {
namespace {

// A checkpoint is due once the log holds this much. Each one waits for the disk twice, so under
// steady writes fewer and larger ones cost less; this is the library's own default (1,000 pages)
// for its default page size.
constexpr int kCheckpointLogBytes = 4 * 1024 * 1024;
// How long the end of a checkpoint, with writes held, waits for a reader of the log (the command
// line); then it is tried again at the next checkpoint.
constexpr int kRestartWaitMs = 50;
// The checkpoints' thread may fall behind when the machine is busy and runs write faster than it
// is given time to copy. At this many times the due length the writer copies the log itself,
// right after its commit, and the next batch writes the log from its start: the log stays bounded
// however the threads are scheduled, at the cost of one wait for the disk in that batch.
constexpr int kWriterCheckpointFactor = 2;

}  // namespace

std::expected<std::unique_ptr<Checkpointer>, std::string> Checkpointer::start(sqlite3* writer, WriteBatches& batches,
                                                                              const std::string& path) {
    sqlite3* raw = nullptr;
    int status = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteConnection connection(raw);
    if (status != SQLITE_OK) return std::unexpected(raw ? sqlite_error(raw) : std::string(sqlite3_errstr(status)));
    std::unique_ptr<Checkpointer> checkpointer(new Checkpointer);
    // A connection knows the database is in WAL mode only once it has read it; until then a checkpoint
    // finds no log and copies nothing.
    if (auto read = execute(connection.get(), "PRAGMA journal_mode = WAL"); !read) return std::unexpected(read.error());
    checkpointer->connection_ = std::move(connection);
    checkpointer->batches_ = &batches;
    auto page_size = Statement::prepare(writer, "PRAGMA page_size");
    if (!page_size) return std::unexpected(page_size.error());
    if (auto row = page_size->step(); !row) return std::unexpected(row.error());
    checkpointer->due_pages_ = std::max<int>(1, kCheckpointLogBytes / static_cast<int>(page_size->integer(0)));
    sqlite3_busy_timeout(checkpointer->connection_.get(), kRestartWaitMs);
    // Replaces the writer's own checkpoints after commits.
    sqlite3_wal_hook(writer, &Checkpointer::on_commit, checkpointer.get());
    checkpointer->thread_ = std::jthread([self = checkpointer.get()](std::stop_token stop) { self->run(stop); });
    return checkpointer;
}

Checkpointer::~Checkpointer() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

int Checkpointer::on_commit(void* self, sqlite3* writer, const char*, int pages) {
    auto* checkpointer = static_cast<Checkpointer*>(self);
    if (pages < checkpointer->due_pages_) return SQLITE_OK;
    if (pages >= kWriterCheckpointFactor * checkpointer->due_pages_) {
        // Only one checkpoint runs at a time, and another finds the log busy at once: the writer
        // waits for the thread's copy to end, and holds the thread's next one off until its own
        // has run. No other write runs meanwhile.
        std::unique_lock guard(checkpointer->lock_);
        checkpointer->copied_.wait(guard, [&] { return !checkpointer->copying_; });
        sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    {
        // Until the checkpoint has run, every commit finds the log as long; one wake-up is enough.
        std::lock_guard guard(checkpointer->lock_);
        if (std::exchange(checkpointer->pending_, true)) return SQLITE_OK;
    }
    checkpointer->due_.notify_one();
    return SQLITE_OK;
}

void Checkpointer::run(std::stop_token stop) {
    while (true) {
        {
            std::unique_lock guard(lock_);
            if (!due_.wait(guard, stop, [&] { return pending_; })) return;
            pending_ = false;
            copying_ = true;
        }
        // PASSIVE copies the log while the runs go on writing. Under steady writes it never reaches
        // the log's end, and the log would grow without bound: the frames written meanwhile are
        // copied with writes held, and RESTART makes the next commit write the log from its start.
        sqlite3_wal_checkpoint_v2(connection_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        {
            std::lock_guard guard(lock_);
            copying_ = false;
        }
        copied_.notify_all();
        batches_->between_batches([&] {
            sqlite3_wal_checkpoint_v2(connection_.get(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
        });
    }
}

}  // namespace jobhook
