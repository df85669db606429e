#include "runs/runs_schema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "os/errno_text.hpp"
#include "os/unique_fd.hpp"
#include "text/quote.hpp"

namespace jobhook {
namespace {

// Version 1. A new run's id is one more than the highest in the table, and the highest is never
// deleted (it is the newest run of its job, and every job keeps at least one), so an id is never
// given twice. No index beside the ids: each would be written with every run, and retention knows
// each job's runs from memory (RetentionBook). Times are milliseconds since the epoch; a report is
// the reply body's bytes, kept as a blob.
constexpr const char* kSchemaV1 =
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " job TEXT NOT NULL,"
    " state TEXT NOT NULL,"
    " started_at INTEGER NOT NULL,"
    " ended_at INTEGER,"
    " client TEXT NOT NULL,"
    " ref TEXT,"
    " after TEXT,"
    " pusher TEXT,"
    " delivery TEXT,"
    " report BLOB NOT NULL DEFAULT x'',"
    " running_line TEXT);"  // the command line running now, while the run has not ended
    "PRAGMA user_version = 1;";

// Version 2 keeps what a run needs to run again with the same request: the push's commit before,
// repository and event beside what version 1 keeps, whether they were kept (not for the runs
// written before), and the run a run is a repeat of.
constexpr const char* kSchemaV2Step =
    "ALTER TABLE runs ADD COLUMN before_commit TEXT;"
    "ALTER TABLE runs ADD COLUMN repository TEXT;"
    "ALTER TABLE runs ADD COLUMN event TEXT;"
    "ALTER TABLE runs ADD COLUMN request_kept INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE runs ADD COLUMN again_of INTEGER;"
    "PRAGMA user_version = 2;";

// The columns of each version's table, in order: how a file of this service is told from another's.
constexpr std::string_view kColumnsV1 =
    "id,job,state,started_at,ended_at,client,ref,after,pusher,delivery,report,running_line";
constexpr std::string_view kColumnsV2 =
    "id,job,state,started_at,ended_at,client,ref,after,pusher,delivery,report,running_line,"
    "before_commit,repository,event,request_kept,again_of";

// sqlite creates a missing file with 0644 less the umask; the file is made first, 0640, and the
// library gives its -wal and -shm files the same mode.
std::expected<void, std::string> create_file(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
    if (!file) {
        if (errno == EEXIST) return {};
        return std::unexpected(system_error_text(errno));
    }
    if (::fchmod(file.get(), 0640) != 0) return std::unexpected(system_error_text(errno));
    return {};
}

// The system's reason why the file cannot be opened as asked, which the library gives only as
// "unable to open database file": permission denied, a directory, a read-only file system.
std::optional<std::string> file_problem(const std::string& path, RunsAccess access) {
    UniqueFd file(::open(path.c_str(), (access == RunsAccess::write ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    if (!file) return system_error_text(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && S_ISDIR(info.st_mode)) return system_error_text(EISDIR);
    return std::nullopt;
}

std::expected<int, std::string> schema_version(sqlite3* connection) {
    auto statement = Statement::prepare(connection, "PRAGMA user_version");
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    return static_cast<int>(statement->integer(0));
}

// What the file holds, read before anything is changed: the schema's version when it is this
// service's (0: an empty file), else the failure; kForeignDatabase for another program's data.
std::expected<int, std::string> runs_schema_version(sqlite3* connection) {
    auto version = schema_version(connection);
    if (!version) {
        if (sqlite3_errcode(connection) == SQLITE_NOTADB) return std::unexpected(std::string(kForeignDatabase));
        return std::unexpected(version.error());
    }
    auto tables = Statement::prepare(connection,
                                     "SELECT (SELECT count(*) FROM sqlite_schema),"
                                     " (SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info('runs')"
                                     " ORDER BY cid))");
    if (!tables) return std::unexpected(tables.error());
    if (auto row = tables->step(); !row) return std::unexpected(row.error());
    const std::int64_t objects = tables->integer(0);
    const std::string columns = tables->text(1);
    if (*version == 0 && objects == 0) return 0;
    if (objects == 1 && columns == kColumnsV1 && *version == 1) return *version;
    if (objects == 1 && columns.starts_with(kColumnsV2) && *version >= 2) return *version;
    return std::unexpected(std::string(kForeignDatabase));
}

std::expected<void, std::string> bring_schema_up_to_date(sqlite3* connection, int version) {
    if (version > kRunsSchemaVersion)
        return std::unexpected("its schema version " + std::to_string(version) + " is newer than this jobhook's (" +
                               std::to_string(kRunsSchemaVersion) + ")");
    if (version == kRunsSchemaVersion) return {};
    // Version 0 is a new, empty file. Later versions add their steps here, each from the one before.
    if (auto begun = execute(connection, "BEGIN IMMEDIATE"); !begun) return begun;
    for (auto [from, step] : {std::pair{0, kSchemaV1}, {1, kSchemaV2Step}}) {
        if (version > from) continue;
        if (auto stepped = execute(connection, step); !stepped) {
            execute(connection, "ROLLBACK");
            return stepped;
        }
    }
    return execute(connection, "COMMIT");
}

}  // namespace

std::expected<SqliteConnection, std::string> open_runs_database(const std::string& path, RunsAccess access) {
    // The library's count of its memory takes a lock shared by every connection on each allocation;
    // nothing here reads it. Set before the library starts, once per process.
    static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)configured;
    const bool write = access == RunsAccess::write;
    if (write)
        if (auto created = create_file(path); !created) return std::unexpected(created.error());
    if (auto problem = file_problem(path, access)) return std::unexpected(std::move(*problem));
    sqlite3* raw = nullptr;
    int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    int status = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    SqliteConnection connection(raw);
    if (status != SQLITE_OK) return std::unexpected(raw ? sqlite_error(raw) : std::string(sqlite3_errstr(status)));
    // A writer elsewhere (another service, a repair by hand) is waited for a moment, not failed at once.
    sqlite3_busy_timeout(connection.get(), 2000);

    auto version = runs_schema_version(connection.get());
    if (!version) return std::unexpected(version.error());
    if (!write) {
        if (*version != kRunsSchemaVersion)
            return std::unexpected("its schema version is " + std::to_string(*version) + ", not " +
                                   std::to_string(kRunsSchemaVersion));
        return connection;
    }
    // A commit writes each page it changed to the log whole, two writes a page. A run's row is a few
    // hundred bytes, but with pages of 1 KiB a commit changed about six (the rows' tree splits and
    // frees pages that often); with 4 KiB it changes about three, for fewer writes and less work
    // in all. Only a new file takes it, so it comes before WAL mode, which fixes the page size of
    // an empty file.
    // WAL lets the readers of the command line read while the service writes. NORMAL commits
    // without waiting for the disk: a commit is in the log file once the call returns, so a killed
    // service loses nothing; only a crash of the whole machine may lose the last commits.
    if (auto set = execute(connection.get(),
                           "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
        !set)
        return std::unexpected(set.error());
    if (auto upgraded = bring_schema_up_to_date(connection.get(), *version); !upgraded)
        return std::unexpected(upgraded.error());
    return connection;
}

std::string cannot_open_record(const std::string& path, const std::string& reason) {
    if (reason == kForeignDatabase) return "runs.database: " + quote_text(path) + " " + reason;
    return "runs.database: cannot open " + quote_text(path) + ": " + reason;
}

}  // namespace jobhook
