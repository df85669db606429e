/*
 * Runs WriteBatches against a real SQLite file and looks at the result through separate read-only
 * connections, so a row counts only once it is committed. Threads call write() with closures that
 * insert one row, together with the number of runs under way. The tests cover how writes share
 * commits, which thread runs a batch, what a failing check does, and how work between batches
 * holds writes back. Several of them depend on sleeps to bring threads into the wanted order.
 */
#include "runs/write_batches.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runs/runs_schema.hpp"
#include "temp_dir.hpp"

namespace jobhook {
namespace {

using test_support::TempDir;

// A database file with its writing connection, the batches over it and one prepared insert. Member
// order matters: each member is built from those above it, and destruction runs backwards, so the
// statement goes before its connection and the directory goes last.
struct Database {
    explicit Database(std::chrono::steady_clock::duration companion_wait = WriteBatches::kCompanionWait,
                      WriteBatches::BatchCheck check = {})
        : batches(WriteBatches::prepare(writer.get(), companion_wait, std::move(check)).value()) {}

    TempDir dir;
    SqliteConnection writer = open_runs_database(dir / "runs.sqlite", RunsAccess::write).value();
    WriteBatches batches;
    Statement insert =
        Statement::prepare(writer.get(), "INSERT INTO runs (job, state, started_at, client) VALUES (?1, 'ok', ?2, '')")
            .value();

    // Returns a closure that runs the insert only when a batch calls it. It captures this, so the
    // Database must outlive it. All closures share the single insert statement, so they depend on
    // the batches running one write at a time.
    WriteBatches::Write insert_row(const std::string& job, std::int64_t at) {
        return [this, job, at] { return insert.bind(1, std::string_view(job)).bind(2, at).run(); };
    }
    // True only for exactly one matching row, so a write applied twice fails as well as a lost
    // one.
    bool has_row(sqlite3* reader, const std::string& job, std::int64_t at) {
        auto statement =
            Statement::prepare(reader, "SELECT count(*) FROM runs WHERE job = ?1 AND started_at = ?2").value();
        statement.bind(1, std::string_view(job)).bind(2, at);
        return statement.step().value() && statement.integer(0) == 1;
    }
};

// Writes of runs under way at once share commits, and each returns only once its own is committed:
// another connection, as the command line reads, sees it then.
TEST(WriteBatches, WritesOfRunsUnderWayShareCommitsAndReturnCommitted) {
    Database db;
    int commits = 0;
    // SQLite calls the hook at each commit. The comma expression counts it and then returns 0,
    // since a nonzero result would turn the commit into a rollback.
    sqlite3_commit_hook(db.writer.get(), [](void* count) { return ++*static_cast<int*>(count), 0; }, &commits);
    constexpr int kThreads = 8, kWrites = 40;
    std::atomic<int> unseen = 0;
    {
        // The inner block ends the life of the jthreads, which joins them, before the plain int
        // commits is read below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                const std::string job = "job" + std::to_string(t);
                // Each thread reads through a connection of its own, which sees only what the
                // writer has committed.
                SqliteConnection reader = open_runs_database(db.dir / "runs.sqlite", RunsAccess::read_only).value();
                for (int i = 0; i < kWrites; ++i) {
                    ASSERT_TRUE(db.batches.write(db.insert_row(job, i), kThreads));
                    // Checked right after write() returns: a row not visible at this point means
                    // the call came back before its commit.
                    if (!db.has_row(reader.get(), job, i)) ++unseen;
                }
            });
    }
    EXPECT_EQ(unseen, 0);
    // 8 threads times 40 writes make 320 writes, so at most 160 commits may happen: on average two
    // writes or more share one.
    EXPECT_LE(commits, kThreads * kWrites / 2) << "one commit for every write";
}

// A leader waiting for companions does not write the batch itself when one comes: the write that
// fills the batch writes it at once, and so does one that comes after the leader has waited long
// enough. The leader returns then, its write committed.
TEST(WriteBatches, TheWriteThatEndsTheLeadersWaitWritesTheBatch) {
    struct Case {
        const char* name;
        std::chrono::milliseconds companion_wait;
        std::size_t runs_under_way;
        std::chrono::milliseconds companion_after;
    };
    // In the first case two runs are under way, so the companion arriving after 200 ms completes
    // the batch long before the minute is over. In the second, two writes cannot fill a batch of
    // eight, but the companion comes at 1300 ms, past the leader's wait of 1000 ms.
    for (const Case& c : {Case{"fills the batch", std::chrono::minutes(1), 2, std::chrono::milliseconds(200)},
                          Case{"comes after the wait", std::chrono::seconds(1), 8, std::chrono::milliseconds(1300)}}) {
        SCOPED_TRACE(c.name);
        Database db(c.companion_wait);
        std::thread::id wrote_leader, wrote_companion;
        // Wraps a write so that it notes the thread it runs on. The write is copied into the
        // closure, but the id is held by reference and must outlive the call.
        auto recording = [](WriteBatches::Write write, std::thread::id& thread) -> WriteBatches::Write {
            return [write, &thread] {
                thread = std::this_thread::get_id();
                return write();
            };
        };
        const WriteBatches::Write leader_write = recording(db.insert_row("deploy", 1), wrote_leader);
        const WriteBatches::Write companion_write = recording(db.insert_row("deploy", 2), wrote_companion);
        std::atomic<bool> leader_called = false;
        std::jthread leader([&] {
            leader_called = true;
            ASSERT_TRUE(db.batches.write(leader_write, c.runs_under_way));
        });
        // Waits for about a second at most for the leader thread to start. The flag is set just
        // before its write() call, so the sleep that follows also gives it time to get into the
        // wait.
        for (int i = 0; i < 1000 && !leader_called; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(c.companion_after);

        ASSERT_TRUE(db.batches.write(companion_write, c.runs_under_way));
        leader.join();
        // Both writes must have run on this thread, the companion's. An id that was never set
        // equals no running thread, so a write that did not run fails here too.
        EXPECT_EQ(wrote_companion, std::this_thread::get_id());
        EXPECT_EQ(wrote_leader, std::this_thread::get_id()) << "the leader wrote the batch";
        SqliteConnection reader = open_runs_database(db.dir / "runs.sqlite", RunsAccess::read_only).value();
        EXPECT_TRUE(db.has_row(reader.get(), "deploy", 1));
        EXPECT_TRUE(db.has_row(reader.get(), "deploy", 2));
    }
}

// A batch whose check fails writes nothing: each of its writes fails with the check's reason
// without running, and the next batch is checked again.
TEST(WriteBatches, ABatchThatFailsItsCheckWritesNothing) {
    std::atomic<bool> moved = true;
    std::atomic<int> checks = 0;
    Database db(WriteBatches::kCompanionWait, [&]() -> std::expected<void, std::string> {
        ++checks;
        if (moved) return std::unexpected(std::string("the file moved"));
        return {};
    });
    bool write_ran = false;
    // With one run under way the write has no companion to wait for. The closure sets its flag
    // before inserting, so the flag shows whether it was called at all.
    auto refused = db.batches.write([&] { return write_ran = true, db.insert_row("deploy", 1)(); }, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the file moved");
    EXPECT_FALSE(write_ran);
    moved = false;
    EXPECT_TRUE(db.batches.write(db.insert_row("deploy", 2), 1));
    // One check for the refused batch and one for the batch that went through.
    EXPECT_EQ(checks, 2);
    SqliteConnection reader = open_runs_database(db.dir / "runs.sqlite", RunsAccess::read_only).value();
    EXPECT_FALSE(db.has_row(reader.get(), "deploy", 1));
    EXPECT_TRUE(db.has_row(reader.get(), "deploy", 2));
}

// A checkpoint's work runs alone: a write that comes meanwhile returns only after it.
TEST(WriteBatches, AWriteWaitsForWorkBetweenBatches) {
    Database db;
    std::atomic<bool> write_called = false, write_returned = false, returned_during_work = false;
    // Declared outside the work and joined only after between_batches() returns: joining inside
    // would deadlock, as the write waits for that work to end.
    std::jthread writer;
    db.batches.between_batches([&] {
        writer = std::jthread([&] {
            write_called = true;
            ASSERT_TRUE(db.batches.write(db.insert_row("deploy", 1), 1));
            write_returned = true;
        });
        for (int i = 0; i < 200 && !write_called; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Gives a write that wrongly does not wait 20 ms to return, so that the sample taken next
        // would catch it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        returned_during_work = write_returned.load();
    });
    writer.join();
    EXPECT_TRUE(write_called);
    EXPECT_FALSE(returned_during_work);
    EXPECT_TRUE(write_returned);
}

}  // namespace
}  // namespace jobhook
