#pragma once
// Writes of many threads on one connection, committed together. A caller's write joins the batch
// being gathered; the first caller of a batch leads it: once no batch is being written, it writes
// the whole gathered batch in one transaction, and every caller returns once its own write is
// committed or has failed. A commit costs far more than a write, so when other runs are under way
// the leader first waits a moment for their writes to join. The write that fills the batch, or the
// first one to join after that moment, writes it at once, sparing the leader a wake-up; the leader
// writes it itself only when no write joins for as long again. Alone, a write costs one commit.
#include <semaphore.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runs/sqlite.hpp"

namespace jobhook {

class WriteBatches {
public:
    // The statements of one write; they run inside the batch's transaction.
    using Write = std::function<std::expected<void, std::string>()>;

    // How long a leader waits for other runs' writes before the next write to join writes the
    // batch (the leader writes it itself after twice as long): small against a run, which starts a
    // program, and under load it lets one commit serve several writes.
    static constexpr std::chrono::milliseconds kCompanionWait{1};

    // A check of the whole batch, run first inside its transaction; when it fails, so does every
    // write of the batch, and none is written.
    using BatchCheck = std::function<std::expected<void, std::string>()>;

    static std::expected<WriteBatches, std::string> prepare(
        sqlite3* connection, std::chrono::steady_clock::duration companion_wait = kCompanionWait,
        BatchCheck check = {});

    // The write is done when this returns; its failure, or the failure of the batch's commit.
    // `runs_under_way`, this write's run included: how many writes may join a batch soon.
    std::expected<void, std::string> write(const Write& write, std::size_t runs_under_way);

    // Runs `work` between two batches, with every write waiting until it has returned.
    void between_batches(const std::function<void()>& work);

private:
    // The end of one batch, which all its callers but the leader wait for: woken together, with
    // one call, so that the writer is not interrupted once for each caller it wakes.
    struct BatchEnd;

    // One caller's write. A leader is posted its semaphore, with `asleep` cleared, when the
    // batches' state it waits on changes, and once when its batch has been written by a write that
    // joined it. A semaphore, because the writer may still be posting it when its caller
    // returns, which a condition variable would not survive.
    struct Pending {
        explicit Pending(const Write& write);
        ~Pending();
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;

        const Write* write;
        std::expected<void, std::string> result;
        sem_t signal;
        bool asleep = false;         // under the batches' lock: a leader waits for a post
        bool done_received = false;  // the leader has taken the post of its batch's end
    };

    bool may_write() const { return !writing_ && !held_; }
    std::expected<void, std::string> lead(std::unique_lock<std::mutex>& guard, Pending& own, std::size_t runs_under_way);
    // Writes the gathered batch, `own` among it, and wakes its other callers.
    std::expected<void, std::string> write_gathered(std::unique_lock<std::mutex>& guard, Pending& own);
    // The leader sleeps until posted or, with a deadline, until then.
    void sleep(std::unique_lock<std::mutex>& guard, Pending& leader,
               std::optional<std::chrono::steady_clock::time_point> deadline);
    // The leader, if it sleeps, to be posted once the batches' lock is let go.
    Pending* leader_to_wake();
    void write_batch(std::vector<Pending*>& batch);

    sqlite3* connection_ = nullptr;
    std::chrono::steady_clock::duration companion_wait_{};
    BatchCheck check_;
    Statement begin_, commit_, rollback_;
    std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
    std::unique_ptr<std::condition_variable> idle_ = std::make_unique<std::condition_variable>();
    std::vector<Pending*> gathered_;
    std::shared_ptr<BatchEnd> gathered_end_;
    Pending* leader_ = nullptr;  // the first of `gathered_`, which writes it unless a companion does
    std::size_t leader_waits_for_ = 0;  // the batch size that ends the leader's wait; 0: not waiting
    std::chrono::steady_clock::time_point leader_waited_enough_;  // then a write that joins writes the batch
    bool writing_ = false;
    bool held_ = false;  // `between_batches` waits: no new batch starts before it has run
};

}  // namespace jobhook
