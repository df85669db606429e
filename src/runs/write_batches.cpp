#include "runs/write_batches.hpp"

namespace jobhook {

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

std::expected<void, std::string> WriteBatches::write(const Write& write) {
    Pending own{&write, {}, false};
    std::unique_lock guard(*lock_);
    gathered_.push_back(&own);
    while (!own.done) {
        if (writing_ || held_) {
            done_->wait(guard);
            continue;
        }
        std::vector<Pending*> batch;
        batch.swap(gathered_);
        writing_ = true;
        guard.unlock();
        write_batch(batch);
        guard.lock();
        writing_ = false;
        for (Pending* pending : batch) pending->done = true;
        done_->notify_all();
    }
    return std::move(own.result);
}

void WriteBatches::between_batches(const std::function<void()>& work) {
    std::unique_lock guard(*lock_);
    held_ = true;
    done_->wait(guard, [&] { return !writing_; });
    writing_ = true;
    guard.unlock();
    work();
    guard.lock();
    writing_ = false;
    held_ = false;
    // Writes gathered meanwhile wait for a batch's end; one of them writes the next batch.
    done_->notify_all();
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
