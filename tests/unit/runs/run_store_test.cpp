/*
 * Drives RunStore against real SQLite files and reads the results back through a separate
 * read-only connection, so the checks see what was committed. A run goes through begin,
 * line_starts for its lines and end, which also deletes older runs of the same job beyond the keep
 * count passed to it. interrupt_leftovers closes the runs that an earlier store left open. Writes
 * that fail under another program's lock are kept and retried, and writes_kept counts them. The
 * remaining tests cover refused files, the schema upgrade and the write-ahead log.
 */
#include "runs/run_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runs/run_reading.hpp"
#include "runs/runs_schema.hpp"
#include "temp_dir.hpp"

namespace jobhook {
namespace {

using test_support::TempDir;

RunStart start_of(const std::string& job, std::int64_t at = 1'000) {
    return RunStart{.job = job, .started_at = at, .client = "127.0.0.1", .ref = "refs/heads/main", .after = "0123456789abcdef"};
}

std::unique_ptr<RunStore> open_store(const std::string& path) {
    auto store = RunStore::open(path);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(store) << (store ? "" : store.error());
    return store ? std::move(*store) : nullptr;
}

// The file has to exist already, since a read-only open creates nothing; the tests therefore open
// the store first.
SqliteConnection reader(const std::string& path) {
    auto connection = open_runs_database(path, RunsAccess::read_only);
    EXPECT_TRUE(connection) << (connection ? "" : connection.error());
    return connection ? std::move(*connection) : nullptr;
}

// For use while no other program holds the write lock. Under a lock the callback may come after
// the call has returned, when the local vector it fills is gone; the lock test passes a callback
// of its own for that reason.
std::vector<std::pair<RunId, std::string>> interrupt_now(RunStore& store) {
    std::vector<std::pair<RunId, std::string>> runs;
    store.interrupt_leftovers([&](RunId id, const std::string& job) { runs.emplace_back(id, job); });
    return runs;
}

std::string bytes_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Another program's write transaction on the database, until it goes.
struct WriteLock {
    SqliteConnection connection;
    explicit WriteLock(const std::string& path) {
        sqlite3* raw = nullptr;
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        connection.reset(raw);
        // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the
        // first write.
        EXPECT_TRUE(execute(connection.get(), "BEGIN IMMEDIATE"));
    }
    // The transaction changed nothing, so committing it only gives up the lock.
    void release() { EXPECT_TRUE(execute(connection.get(), "COMMIT")); }
};

// Polls, a bounded while, until the store has written everything it kept.
bool kept_writes_done(RunStore& store) {
    // 200 rounds of 50 ms bound the wait at about 10 seconds.
    for (int i = 0; i < 200 && store.writes_kept() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return store.writes_kept() == 0;
}

std::vector<RunId> ids_of(sqlite3* connection, const std::optional<std::string>& job) {
    std::vector<RunId> ids;
    // Newest first, and at most 20 rows: a test that counts runs through this helper cannot see
    // more than that.
    const std::vector<RunRow> rows = newest_runs(connection, job, 20).value();
    for (const RunRow& row : rows) ids.push_back(row.id);
    return ids;
}

TEST(RunStore, CreatesTheFile0640WithItsSchemaVersion) {
    TempDir dir;
    ::umask(022);
    // The store is a temporary that is closed at the end of this statement, so the file is
    // examined, and later opened again, without a store on it.
    ASSERT_TRUE(open_store(dir / "runs.sqlite"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "runs.sqlite").c_str(), &info), 0);
    // SQLite's own default under umask 022 would be 0644, so 0640 shows that the store sets the
    // mode itself.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    auto connection = reader(dir / "runs.sqlite");
    auto version = Statement::prepare(connection.get(), "PRAGMA user_version").value();
    ASSERT_TRUE(version.step().value());
    EXPECT_EQ(version.integer(0), kRunsSchemaVersion);
    ASSERT_TRUE(open_store(dir / "runs.sqlite")) << "opens again as it is";
}

TEST(RunStore, RefusesWhatItCannotUse) {
    TempDir dir;
    // A file of plain x bytes lacks the SQLite header, so it is refused as foreign data and not
    // overwritten with a new database.
    dir.write("not-a-database", std::string(4096, 'x'));
    EXPECT_EQ(RunStore::open(dir / "not-a-database").error(), kForeignDatabase);
    EXPECT_EQ(RunStore::open(dir / "missing/runs.sqlite").error(), "No such file or directory");
    EXPECT_EQ(RunStore::open(dir.path().string()).error(), "Is a directory");
    EXPECT_EQ(open_runs_database(dir.path().string(), RunsAccess::read_only).error(), "Is a directory");
    {
        // The scope closes the store, so the version is changed on a finished database that
        // nothing else has open.
        auto store = open_store(dir / "newer.sqlite");
    }
    auto connection = open_runs_database(dir / "newer.sqlite", RunsAccess::write).value();
    ASSERT_TRUE(execute(connection.get(), "PRAGMA user_version = 7"));
    EXPECT_EQ(RunStore::open(dir / "newer.sqlite").error(), "its schema version 7 is newer than this jobhook's (2)");
    EXPECT_FALSE(open_runs_database(dir / "absent.sqlite", RunsAccess::read_only)) << "a reader creates nothing";
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.sqlite"));
}

// Another program's data is left as it is, whatever its schema's version says.
TEST(RunStore, LeavesAnotherProgramsDatabaseAsItIs) {
    TempDir dir;
    // In turn: a foreign table with version 0, a table that shares the name runs but not the
    // columns, and this service's own schema with a foreign table added. Neither the version nor
    // the table name alone is enough to claim a file.
    const std::pair<const char*, const char*> files[] = {
        {"accounts.sqlite", "CREATE TABLE accounts (id INTEGER PRIMARY KEY, owner TEXT)"},
        {"runs-of-another.sqlite", "CREATE TABLE runs (id INTEGER PRIMARY KEY, name TEXT); PRAGMA user_version = 1"},
        {"beside-runs.sqlite", "CREATE TABLE accounts (id INTEGER); PRAGMA user_version = 1"},
    };
    for (auto [name, sql] : files) {
        const std::string path = dir / name;
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
            SqliteConnection other(raw);
            ASSERT_TRUE(execute(other.get(), sql));
        }
        // For this case the SQL of the list only creates a file at the path; the copy below
        // replaces it.
        if (std::string(name) == "beside-runs.sqlite") {
            // This service's table with another's beside it.
            { auto store = open_store(dir / "ours.sqlite"); }
            // The store above has to be closed by now: closing brings the write-ahead log into the
            // main file, and only that file is copied.
            std::filesystem::copy_file(dir / "ours.sqlite", path, std::filesystem::copy_options::overwrite_existing);
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
            SqliteConnection other(raw);
            ASSERT_TRUE(execute(other.get(), "CREATE TABLE accounts (id INTEGER)"));
        }
        // Read once the other connections are closed. Switching a database to WAL rewrites bytes
        // in its header, so comparing whole files catches that as well as a new table.
        const std::string before = bytes_of(path);
        EXPECT_EQ(RunStore::open(path).error(), kForeignDatabase) << name;
        EXPECT_EQ(open_runs_database(path, RunsAccess::read_only).error(), kForeignDatabase) << name;
        EXPECT_EQ(bytes_of(path), before) << name << ": not even switched to WAL";
    }
    EXPECT_EQ(cannot_open_record("/srv/app.sqlite", std::string(kForeignDatabase)),
              "runs.database: \"/srv/app.sqlite\" holds another program's data");
    // A file of zero bytes is a valid, empty SQLite database.
    dir.write("empty.sqlite", "");
    EXPECT_TRUE(open_store(dir / "empty.sqlite")) << "an empty file is the service's to use";
}

TEST(RunStore, ARunFromItsStartToItsEnd) {
    TempDir dir;
    auto store = open_store(dir / "runs.sqlite");
    auto connection = reader(dir / "runs.sqlite");
    std::optional<RunId> id = store->begin(start_of("deploy", 5'000));
    ASSERT_TRUE(id);
    EXPECT_EQ(stored_report(connection.get(), *id).value()->state, "waiting");

    // SQLite binds a null pointer as NULL, not as an empty blob. A default string_view has null
    // data, so it tests a case that "" would not.
    store->line_starts(*id, std::string_view(), "/bin/echo one");  // no report yet, and no address for it
    EXPECT_EQ(stored_report(connection.get(), *id).value()->state, "running");
    store->line_starts(*id, "R1---\n", "/bin/echo two");
    StoredReport running = stored_report(connection.get(), *id).value().value();
    EXPECT_EQ(running.state, "running");
    EXPECT_EQ(running.report, "R1---\n");
    EXPECT_EQ(running.running_line, "/bin/echo two");

    // The report passed is the whole text so far, not an addition: "R1---" is given again and
    // appears once in the stored report. A keep of 1000 leaves deletion out of this test.
    store->end(*id, RunState::failed, "R1---\nR2---\n", 7'500, 1000);
    StoredReport ended = stored_report(connection.get(), *id).value().value();
    EXPECT_EQ(ended.state, "failed");
    EXPECT_EQ(ended.report, "R1---\nR2---\n");
    EXPECT_FALSE(ended.running_line);
    RunRow row = newest_runs(connection.get(), std::nullopt, 20).value().at(0);
    EXPECT_EQ(row.job, "deploy");
    EXPECT_EQ(row.started_at, 5'000);
    EXPECT_EQ(row.ended_at, 7'500);
    EXPECT_EQ(row.ref, "refs/heads/main");
    EXPECT_FALSE(stored_report(connection.get(), *id + 1).value()) << "no such run";
}

TEST(RunStore, AFileOfTheFirstVersionIsUpgradedAndItsRunsKeptWithoutTheirRequest) {
    TempDir dir;
    {
        // The scope closes this connection before the store opens the file and upgrades it.
        SqliteConnection old(nullptr);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "runs.sqlite").c_str(), &raw), SQLITE_OK);
        old.reset(raw);
        // The table has no columns for before, repository, event or again_of, which the second
        // half of the test fills, so the upgrade has to add room for them without losing the row.
        ASSERT_TRUE(execute(old.get(),
                            "CREATE TABLE runs (id INTEGER PRIMARY KEY, job TEXT NOT NULL, state TEXT NOT NULL,"
                            " started_at INTEGER NOT NULL, ended_at INTEGER, client TEXT NOT NULL, ref TEXT,"
                            " after TEXT, pusher TEXT, delivery TEXT, report BLOB NOT NULL DEFAULT x'',"
                            " running_line TEXT); PRAGMA user_version = 1;"
                            "INSERT INTO runs (job, state, started_at, client, ref) VALUES ('deploy', 'ok', 1, '::1', 'r');"));
    }
    auto store = open_store(dir / "runs.sqlite");
    auto connection = reader(dir / "runs.sqlite");
    // The row was inserted without an id, and the first one in a new table gets 1; again_of below
    // refers to the same run.
    RunRequestFacts old = run_request_facts(connection.get(), 1).value().value();
    EXPECT_EQ(old.job, "deploy");
    // kept tells a run stored with its request from an older one. The columns the old file did
    // have, such as ref, are still readable.
    EXPECT_FALSE(old.kept);
    EXPECT_EQ(old.ref, "r");

    RunStart start = start_of("deploy");
    start.before = "b";
    start.repository = "ann/site";
    start.event = "push";
    start.again_of = 1;
    const RunId id = store->begin(start).value();
    RunRequestFacts kept = run_request_facts(connection.get(), id).value().value();
    EXPECT_TRUE(kept.kept);
    EXPECT_EQ(std::tie(kept.ref, kept.before, kept.after, kept.repository, kept.event),
              std::tie(start.ref, start.before, start.after, start.repository, start.event));
    EXPECT_EQ(newest_runs(connection.get(), std::nullopt, 1).value().at(0).again_of, 1);
    EXPECT_FALSE(run_request_facts(connection.get(), id + 1).value()) << "no such run";
}

// With starts_at_once, begin alone stores the running state and the first line; no line_starts
// call follows, and "waiting" is not seen in between.
TEST(RunStore, ARunThatStartsAtOnceIsWrittenRunningItsFirstLine) {
    TempDir dir;
    auto store = open_store(dir / "runs.sqlite");
    auto connection = reader(dir / "runs.sqlite");
    RunStart start = start_of("deploy");
    start.starts_at_once = true;
    start.first_line = "/bin/echo one";
    StoredReport running = stored_report(connection.get(), store->begin(start).value()).value().value();
    EXPECT_EQ(running.state, "running");
    EXPECT_EQ(running.running_line, "/bin/echo one");
    start.first_line.reset();  // a job without lines
    running = stored_report(connection.get(), store->begin(start).value()).value().value();
    EXPECT_EQ(running.state, "running");
    EXPECT_FALSE(running.running_line);
}

TEST(RunStore, KeepsTheNewestRunsOfEachJobAndNeverOneThatRuns) {
    TempDir dir;
    auto store = open_store(dir / "runs.sqlite");
    auto connection = reader(dir / "runs.sqlite");
    // The oldest deploy run stays open throughout, which makes it the first candidate for deletion
    // if its state were ignored.
    RunId still_running = store->begin(start_of("deploy")).value();
    store->line_starts(still_running, "", "sleep");
    RunId other_job = store->begin(start_of("docs")).value();
    store->end(other_job, RunState::ok, "", 2'000, 1);
    std::vector<RunId> ended;
    for (int i = 0; i < 4; ++i) {
        ended.push_back(store->begin(start_of("deploy")).value());
        store->end(ended.back(), RunState::ok, "", 2'000, 2);
    }
    // With keep 2, the end of ended[2] deletes ended[0] and that of ended[3] deletes ended[1].
    // still_running lies beyond the newest two as well, but has not ended. The docs run is counted
    // apart, under its own job.
    EXPECT_EQ(ids_of(connection.get(), "deploy"), (std::vector<RunId>{ended[3], ended[2], still_running}));
    EXPECT_EQ(ids_of(connection.get(), "docs"), (std::vector<RunId>{other_job}));

    RunId next = store->begin(start_of("deploy")).value();
    EXPECT_GT(next, ended[3]) << "ids only grow";
}

TEST(RunStore, LeftoversOfAnEarlierServiceAreInterrupted) {
    TempDir dir;
    RunId waiting = 0, running = 0, ended = 0;
    {
        // Closing the store at the end of this scope leaves one run waiting and one running, as a
        // service that stopped in the middle of its work would.
        auto store = open_store(dir / "runs.sqlite");
        waiting = store->begin(start_of("deploy")).value();
        running = store->begin(start_of("docs")).value();
        store->line_starts(running, "R1---\n", "sleep 60");
        ended = store->begin(start_of("deploy")).value();
        store->end(ended, RunState::ok, "", 2'000, 10);
    }
    auto store = open_store(dir / "runs.sqlite");
    auto interrupted = interrupt_now(*store);
    // Both open states count as leftovers and are reported in id order; the run that had ended is
    // not among them.
    EXPECT_EQ(interrupted, (std::vector<std::pair<RunId, std::string>>{{waiting, "deploy"}, {running, "docs"}}));
    EXPECT_EQ(interrupted_record(42, "deploy"), "Run 42 of deploy was interrupted: the service ended while it ran");
    auto connection = reader(dir / "runs.sqlite");
    StoredReport report = stored_report(connection.get(), running).value().value();
    EXPECT_EQ(report.state, "interrupted");
    EXPECT_EQ(report.report, "R1---\n");
    EXPECT_FALSE(report.running_line);
    EXPECT_EQ(stored_report(connection.get(), ended).value()->state, "ok");
    // The first call has already changed their state, so a second one finds nothing to do.
    EXPECT_TRUE(interrupt_now(*store).empty());
}

TEST(RunStore, RetentionGoesOnAfterAReopen) {
    TempDir dir;
    std::vector<RunId> ids;
    {
        auto store = open_store(dir / "runs.sqlite");
        for (int i = 0; i < 3; ++i) {
            ids.push_back(store->begin(start_of("deploy")).value());
            // The third run is left open on purpose, to become a leftover of the reopened store.
            if (i < 2) store->end(ids.back(), RunState::ok, "", 2'000, 10);
        }
    }
    auto store = open_store(dir / "runs.sqlite");
    ASSERT_EQ(interrupt_now(*store).size(), 1u);
    RunId next = store->begin(start_of("deploy")).value();
    EXPECT_GT(next, ids.back());
    // The newest two are next and ids[2], so ids[0] and ids[1] go. Both ended under the earlier
    // store, so the new one must have learned of them from the file.
    store->end(next, RunState::ok, "", 2'000, 2);
    auto connection = reader(dir / "runs.sqlite");
    EXPECT_EQ(ids_of(connection.get(), "deploy"), (std::vector<RunId>{next, ids[2]}))
        << "the runs of the earlier service count, the interrupted one as ended";
}

// Under another program's write lock, what tells how runs ended is kept and written once the lock
// has gone: the leftovers of an earlier service, and the ends of runs, but none of this service's own
// runs as a leftover.
TEST(RunStore, WritesThatFailUnderALockAreWrittenOnceItGoes) {
    TempDir dir;
    RunId leftover = 0;
    {
        auto store = open_store(dir / "runs.sqlite");
        leftover = store->begin(start_of("deploy")).value();
    }
    auto store = open_store(dir / "runs.sqlite");
    // Begun before the lock is taken, as begin needs its write to succeed here, and before
    // interrupt_leftovers, which must not take this open run for one of an earlier service.
    RunId own = store->begin(start_of("docs")).value();
    std::vector<std::pair<RunId, std::string>> interrupted;
    // The callback may run on another thread than the test's, so the vector is guarded both where
    // it is filled and where it is read.
    std::mutex interrupted_lock;
    {
        WriteLock lock(dir / "runs.sqlite");
        store->interrupt_leftovers([&](RunId id, const std::string& job) {
            std::lock_guard guard(interrupted_lock);
            interrupted.emplace_back(id, job);
        });
        store->end(own, RunState::ok, "done\n", 2'000, 1000);
        // The interruption of the leftovers and the end of the run count as one kept write each.
        EXPECT_EQ(store->writes_kept(), 2u);
        lock.release();
    }
    // Neither the callback's result nor the rows can be relied on before the kept writes are
    // through.
    ASSERT_TRUE(kept_writes_done(*store));
    {
        std::lock_guard guard(interrupted_lock);
        EXPECT_EQ(interrupted, (std::vector<std::pair<RunId, std::string>>{{leftover, "deploy"}}));
    }
    auto connection = reader(dir / "runs.sqlite");
    EXPECT_EQ(stored_report(connection.get(), leftover).value()->state, "interrupted");
    StoredReport ended = stored_report(connection.get(), own).value().value();
    EXPECT_EQ(ended.state + " " + ended.report, "ok done\n");
}

// A store closed at a clean stop leaves every run in the database file itself.
TEST(RunStore, ClosingCopiesTheLogIntoTheDatabase) {
    TempDir dir;
    {
        auto store = open_store(dir / "runs.sqlite");
        auto connection = reader(dir / "runs.sqlite");  // a reader still open keeps the log file
        for (int i = 0; i < 20; ++i) store->end(store->begin(start_of("deploy")).value(), RunState::ok, "r", 2'000, 100);
        EXPECT_GT(std::filesystem::file_size(dir / "runs.sqlite-wal"), 0u);
        // Closing the last connection would normally delete the log. With the reader open the file
        // stays, and its size of 0 shows that the store emptied it itself.
        store.reset();
        EXPECT_EQ(std::filesystem::file_size(dir / "runs.sqlite-wal"), 0u);
    }
    // With the log and its index gone, what is read next can only come from the main file. remove
    // accepts a file that no longer exists.
    std::filesystem::remove(dir / "runs.sqlite-wal");
    std::filesystem::remove(dir / "runs.sqlite-shm");
    EXPECT_EQ(ids_of(reader(dir / "runs.sqlite").get(), "deploy").size(), 20u);
}

// The log is copied back into the database while runs go on writing: it neither grows without bound
// nor holds the runs alone.
TEST(RunStore, TheLogStaysBoundedUnderSteadyWrites) {
    TempDir dir;
    auto store = open_store(dir / "runs.sqlite");
    {
        // The jthreads join at the end of this scope, so the sizes are measured after the last
        // write but with the store still open, before closing can empty the log.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 600; ++i) {
                    RunId id = store->begin(start_of("deploy")).value();
                    store->end(id, RunState::ok, std::string(1000, 'r'), 2'000, 100);
                }
            });
    }
    // 2400 runs with 1000-byte reports pass through the log, which takes whole pages and not just
    // the changed bytes. 12u << 20 is 12 MiB.
    EXPECT_LT(std::filesystem::file_size(dir / "runs.sqlite-wal"), 12u << 20);
    EXPECT_GT(std::filesystem::file_size(dir / "runs.sqlite"), 8192u) << "the runs reached the database itself";
}

// Runs of many threads at once: every write is committed, batched or not, and each run keeps its id.
TEST(RunStore, WritesOfConcurrentRunsAreAllCommitted) {
    TempDir dir;
    auto store = open_store(dir / "runs.sqlite");
    constexpr int kThreads = 8, kRuns = 40;
    // The outer vector has its full size before the threads start, and a thread appends only to
    // its own element, so no lock is needed.
    std::vector<std::vector<RunId>> ids(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRuns; ++i) {
                    // A job per thread and a keep of 1000, far above its 40 runs, mean that
                    // retention deletes nothing and a missing run is a lost write.
                    RunId id = store->begin(start_of("job" + std::to_string(t))).value();
                    store->line_starts(id, std::string_view(), "line");
                    // The report carries the run's own id, so a write that landed on another run's
                    // row would show in the comparison below.
                    store->end(id, RunState::ok, "report " + std::to_string(id), 2'000, 1000);
                    ids[t].push_back(id);
                }
            });
    }
    auto connection = reader(dir / "runs.sqlite");
    std::set<RunId> all;
    for (int t = 0; t < kThreads; ++t)
        for (RunId id : ids[t]) {
            all.insert(id);
            StoredReport report = stored_report(connection.get(), id).value().value();
            ASSERT_EQ(report.state + " " + report.report, "ok report " + std::to_string(id));
        }
    // A set drops duplicates: fewer than 8 * 40 = 320 entries would mean that two runs were given
    // the same id.
    EXPECT_EQ(all.size(), std::size_t{kThreads * kRuns});
}

}  // namespace
}  // namespace jobhook
