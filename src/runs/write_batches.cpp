#include "runs/write_batches.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <utility>

namespace jobhook {
namespace {

// How many other runs' writes a leader waits for, at most.
constexpr std::size_t kFullBatch = 8;

}  // namespace

std::expected<WriteBatches, std::string> WriteBatches::prepare(sqlite3* connection,
                                                               std::chrono::steady_clock::duration companion_wait,
                                                               BatchCheck check) {
    WriteBatches batches;
    batches.connection_ = connection;
    batches.companion_wait_ = companion_wait;
    batches.check_ = std::move(check);
    for (auto [statement, sql] : {std::pair{&batches.begin_, "BEGIN IMMEDIATE"}, std::pair{&batches.commit_, "COMMIT"},
                                  std::pair{&batches.rollback_, "ROLLBACK"}}) {
        auto prepared = Statement::prepare(connection, sql);
        if (!prepared) return std::unexpected(prepared.error());
        *statement = std::move(*prepared);
    }
    return batches;
}

struct WriteBatches::BatchEnd {
    std::atomic<std::uint32_t> written{0};

    void wait() {
        while (written.load(std::memory_order_acquire) == 0)
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&written), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
    void wake_all() {
        written.store(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&written), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
};

WriteBatches::Pending::Pending(const Write& write) : write(&write) { sem_init(&signal, 0, 0); }
WriteBatches::Pending::~Pending() { sem_destroy(&signal); }

namespace {

void wait_for_post(sem_t& signal) {
    while (sem_wait(&signal) != 0) {
        // Interrupted by a signal: wait on.
    }
}

// False once the deadline has passed without a post.
bool wait_for_post(sem_t& signal, std::chrono::steady_clock::time_point deadline) {
    const auto since_epoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const timespec until{.tv_sec = static_cast<time_t>(seconds.count()),
                         .tv_nsec = static_cast<long>((since_epoch - seconds).count())};
    while (sem_clockwait(&signal, CLOCK_MONOTONIC, &until) != 0)
        if (errno == ETIMEDOUT) return false;
    return true;
}

}  // namespace

// Every wake-up is posted after the batches' lock is let go, since the woken thread takes it
// first thing. A caller returns only after every post meant for it, so its Pending outlives them.
std::expected<void, std::string> WriteBatches::write(const Write& write, std::size_t runs_under_way) {
    Pending own(write);
    std::unique_lock guard(*lock_);
    gathered_.push_back(&own);
    if (!leader_) {
        leader_ = &own;
        gathered_end_ = std::make_shared<BatchEnd>();
        return lead(guard, own, runs_under_way);
    }
    if (leader_waits_for_ != 0 && may_write() &&
        (gathered_.size() >= leader_waits_for_ || std::chrono::steady_clock::now() >= leader_waited_enough_))
        return write_gathered(guard, own);
    const std::shared_ptr<BatchEnd> end = gathered_end_;
    guard.unlock();
    end->wait();
    return std::move(own.result);
}

std::expected<void, std::string> WriteBatches::lead(std::unique_lock<std::mutex>& guard, Pending& own,
                                                    std::size_t runs_under_way) {
    while (!may_write()) sleep(guard, own, std::nullopt);
    if (const std::size_t enough = std::min(runs_under_way, kFullBatch); gathered_.size() < enough) {
        leader_waits_for_ = enough;
        leader_waited_enough_ = std::chrono::steady_clock::now() + companion_wait_;
        // A write that comes soon after the wait writes the batch; only when none comes does the
        // leader wake up to write it.
        const auto deadline = leader_waited_enough_ + companion_wait_;
        while (leader_ == &own && gathered_.size() < enough && std::chrono::steady_clock::now() < deadline)
            sleep(guard, own, deadline);
        if (leader_ != &own) {
            // The write that filled the batch has written it.
            guard.unlock();
            if (!own.done_received) wait_for_post(own.signal);
            return std::move(own.result);
        }
        leader_waits_for_ = 0;
        // A checkpoint may have taken its turn meanwhile.
        while (!may_write()) sleep(guard, own, std::nullopt);
    }
    return write_gathered(guard, own);
}

void WriteBatches::sleep(std::unique_lock<std::mutex>& guard, Pending& leader,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
    leader.asleep = true;
    guard.unlock();
    const bool posted = deadline ? wait_for_post(leader.signal, *deadline) : (wait_for_post(leader.signal), true);
    guard.lock();
    if (!leader.asleep) {
        // A wake-up was posted: taken now, or still to be taken if the deadline came first.
        if (!posted) {
            guard.unlock();
            wait_for_post(leader.signal);
            guard.lock();
        }
        return;
    }
    leader.asleep = false;
    // Posted without a wake-up: the batch was written by the write that filled it.
    if (posted) leader.done_received = true;
}

WriteBatches::Pending* WriteBatches::leader_to_wake() {
    if (!leader_ || !leader_->asleep) return nullptr;
    leader_->asleep = false;
    return leader_;
}

std::expected<void, std::string> WriteBatches::write_gathered(std::unique_lock<std::mutex>& guard, Pending& own) {
    std::vector<Pending*> batch;
    batch.swap(gathered_);
    const std::shared_ptr<BatchEnd> end = std::move(gathered_end_);
    leader_ = nullptr;
    leader_waits_for_ = 0;
    writing_ = true;
    guard.unlock();
    write_batch(batch);
    guard.lock();
    writing_ = false;
    Pending* next_leader = may_write() ? leader_to_wake() : nullptr;
    const bool wake_held = held_;
    guard.unlock();
    if (next_leader) sem_post(&next_leader->signal);
    if (wake_held) idle_->notify_one();
    // The next batch may already be written while these callers wake. The leader, first of the
    // batch, waits on its own semaphore when the write that filled the batch has written it.
    if (batch.size() > 1) end->wake_all();
    if (batch.front() != &own) sem_post(&batch.front()->signal);
    return std::move(own.result);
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
    Pending* leader = leader_to_wake();
    guard.unlock();
    if (leader) sem_post(&leader->signal);
}

void WriteBatches::write_batch(std::vector<Pending*>& batch) {
    auto fail_all = [&](const std::string& error) {
        for (Pending* pending : batch) pending->result = std::unexpected(error);
    };
    if (auto begun = begin_.run(); !begun) return fail_all(begun.error());
    if (check_)
        if (auto checked = check_(); !checked) {
            (void)rollback_.run();
            return fail_all(checked.error());
        }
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
