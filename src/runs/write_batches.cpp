#include "runs/write_batches.hpp"

#include <algorithm>

namespace jobhook {
namespace {

// How long a leader waits for other runs' writes, and for how many at most: both small against a
// run, which starts a program, and under load they let one commit serve several writes.
constexpr std::chrono::milliseconds kCompanionWait{1};
constexpr std::size_t kFullBatch = 8;

}  // namespace

std::expected<WriteBatches, std::string> WriteBatches::prepare(sqlite3* connection) {
    WriteBatches batches;
    batches.connection_ = connection;
    for (auto [statement, sql] : {std::pair{&batches.begin_, "BEGIN IMMEDIATE"}, std::pair{&batches.commit_, "COMMIT"},
                                  std::pair{&batches.rollback_, "ROLLBACK"}}) {
        auto prepared = Statement::prepare(connection, sql);
        if (!prepared) return std::unexpected(prepared.error());
        *statement = std::move(*prepared);
    }
    return batches;
}

std::expected<void, std::string> WriteBatches::write(const Write& write, std::size_t runs_under_way) {
    Pending own;
    own.write = &write;
    std::unique_lock guard(*lock_);
    gathered_.push_back(&own);
    if (leader_) {
        if (leader_waits_for_ != 0 && gathered_.size() >= leader_waits_for_) leader_wake_->notify_one();
        guard.unlock();
        std::unique_lock own_guard(own.lock);
        own.wake.wait(own_guard, [&] { return own.done; });
        return std::move(own.result);
    }

    leader_ = &own;
    leader_wake_->wait(guard, [&] { return may_write(); });
    if (const std::size_t enough = std::min(runs_under_way, kFullBatch); gathered_.size() < enough) {
        leader_waits_for_ = enough;
        leader_wake_->wait_for(guard, kCompanionWait, [&] { return gathered_.size() >= enough; });
        leader_waits_for_ = 0;
        // A checkpoint may have taken its turn meanwhile.
        leader_wake_->wait(guard, [&] { return may_write(); });
    }
    std::vector<Pending*> batch;
    batch.swap(gathered_);
    leader_ = nullptr;
    writing_ = true;
    guard.unlock();
    write_batch(batch);
    guard.lock();
    writing_ = false;
    if (leader_) leader_wake_->notify_one();
    if (held_) idle_->notify_one();
    guard.unlock();
    // The next batch may already be written while these callers wake.
    for (Pending* pending : batch)
        if (pending != &own) finish(*pending);
    return std::move(own.result);
}

void WriteBatches::finish(Pending& pending) {
    // Notified under its lock: once the caller sees `done` it returns, and its Pending is gone.
    std::lock_guard guard(pending.lock);
    pending.done = true;
    pending.wake.notify_one();
}

void WriteBatches::between_batches(const std::function<void()>& work) {
    std::unique_lock guard(*lock_);
    held_ = true;
    idle_->wait(guard, [&] { return !writing_; });
    writing_ = true;
    guard.unlock();
    work();
    guard.lock();
    writing_ = false;
    held_ = false;
    if (leader_) leader_wake_->notify_one();
}

void WriteBatches::write_batch(std::vector<Pending*>& batch) {
    auto fail_all = [&](const std::string& error) {
        for (Pending* pending : batch) pending->result = std::unexpected(error);
    };
    if (auto begun = begin_.run(); !begun) return fail_all(begun.error());
    bool failed = false;
    for (Pending* pending : batch) {
        // A failure such as a full disk may end the transaction; what follows it is not written.
        if (failed && sqlite3_get_autocommit(connection_)) {
            pending->result = std::unexpected(std::string("the batch's transaction ended after a failure"));
            continue;
        }
        pending->result = (*pending->write)();
        failed = failed || !pending->result;
    }
    if (auto committed = commit_.run(); !committed) {
        (void)rollback_.run();
        fail_all(committed.error());
    }
}

}  // namespace jobhook
