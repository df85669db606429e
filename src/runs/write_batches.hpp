#pragma once
// Writes of many threads on one connection, committed together. A caller's write joins the batch
// being gathered; the first caller of a batch leads it: once no batch is being written, it writes
// the whole gathered batch in one transaction, and every caller returns once its own write is
// committed or has failed. A commit costs far more than a write, so when other runs are under way
// the leader first waits a moment for their writes to join. Alone, a write costs one commit.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runs/sqlite.hpp"

namespace jobhook {

class WriteBatches {
public:
    // The statements of one write; they run inside the batch's transaction.
    using Write = std::function<std::expected<void, std::string>()>;

    static std::expected<WriteBatches, std::string> prepare(sqlite3* connection);

    // The write is done when this returns; its failure, or the failure of the batch's commit.
    // `runs_under_way`, this write's run included: how many writes may join a batch soon.
    std::expected<void, std::string> write(const Write& write, std::size_t runs_under_way);

    // Runs `work` between two batches, with every write waiting until it has returned.
    void between_batches(const std::function<void()>& work);

private:
    // One caller's write. Its own lock and wake-up, so that waking a batch's callers never
    // contends for the batches' lock.
    struct Pending {
        const Write* write = nullptr;
        std::expected<void, std::string> result;
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;  // under `lock`: the result is set, and the caller may return
    };

    bool may_write() const { return !writing_ && !held_; }
    void write_batch(std::vector<Pending*>& batch);
    static void finish(Pending& pending);

    sqlite3* connection_ = nullptr;
    Statement begin_, commit_, rollback_;
    std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
    std::unique_ptr<std::condition_variable> leader_wake_ = std::make_unique<std::condition_variable>();
    std::unique_ptr<std::condition_variable> idle_ = std::make_unique<std::condition_variable>();
    std::vector<Pending*> gathered_;
    Pending* leader_ = nullptr;  // the first of `gathered_`, which writes it; it waits on `leader_wake_`
    std::size_t leader_waits_for_ = 0;  // the batch size that ends the leader's wait; 0: not waiting
    bool writing_ = false;
    bool held_ = false;  // `between_batches` waits: no new batch starts before it has run
};

}  // namespace jobhook
