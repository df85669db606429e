#pragma once
// A thin owner of an SQLite connection and its prepared statements. Values only ever reach SQL as
// bound parameters; failures come back as the library's own description.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

struct SqliteCloser {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

// One prepared statement, reset after each use so that it can run again.
class Statement {
public:
    Statement() = default;
    static std::expected<Statement, std::string> prepare(sqlite3* connection, std::string_view sql);

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bind_blob(int index, std::string_view bytes);
    Statement& bind(int index, const std::optional<std::string>& text);  // NULL when empty
    Statement& bind(int index, std::optional<std::int64_t> value);       // NULL when none

    // The next row (true), the end (false), or the failure.
    std::expected<bool, std::string> step();
    // Runs to its end and resets; for statements that return no rows.
    std::expected<void, std::string> run();
    void reset();

    std::int64_t integer(int column) const;
    std::optional<std::int64_t> optional_integer(int column) const;
    std::string text(int column) const;  // the bytes as stored; empty for NULL
    std::optional<std::string> optional_text(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// The description of the connection's last failure.
std::string sqlite_error(sqlite3* connection);

// Runs statements without parameters, one after another (set-up and schema only).
std::expected<void, std::string> execute(sqlite3* connection, const char* sql);

}  // namespace jobhook
