/*
 * Wraps SQLite's C calls so that failures come back as the library's message in a std::expected. A
 * statement is prepared once, then for each use it is bound, with parameters counted from 1, and
 * either run to its end or stepped, with columns counted from 0 and read after a step that
 * returned true. run() and a failed step reset the statement themselves; after reading rows the
 * caller resets it, since SQLite refuses to bind a statement that is still under way.
 */
#include "runs/sqlite.hpp"

namespace jobhook {

// Copied into a string because the library may overwrite its message on the next call with this
// connection.
std::string sqlite_error(sqlite3* connection) { return sqlite3_errmsg(connection); }

std::expected<Statement, std::string> Statement::prepare(sqlite3* connection, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(connection, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                           nullptr) != SQLITE_OK)
        return std::unexpected(sqlite_error(connection));
    Statement statement;
    statement.statement_.reset(raw);
    return statement;
}

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_.get(), index, value);
    return *this;
}

// SQLITE_TRANSIENT makes the library take its own copy, so the text may go away before the
// statement runs.
Statement& Statement::bind(int index, std::string_view text) {
    sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
    // Bound in place: the caller's bytes outlive the statement's run, and a report may be MiBs. No
    // bytes may come without an address, which the library would store as NULL.
    if (bytes.empty())
        sqlite3_bind_zeroblob(statement_.get(), index, 0);
    else
        sqlite3_bind_blob64(statement_.get(), index, bytes.data(), bytes.size(), SQLITE_STATIC);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    if (!text || text->empty())
        sqlite3_bind_null(statement_.get(), index);
    else
        bind(index, std::string_view(*text));
    return *this;
}

Statement& Statement::bind(int index, std::optional<std::int64_t> value) {
    if (!value)
        sqlite3_bind_null(statement_.get(), index);
    else
        bind(index, *value);
    return *this;
}

std::expected<bool, std::string> Statement::step() {
    int status = sqlite3_step(statement_.get());
    if (status == SQLITE_ROW) return true;
    if (status == SQLITE_DONE) return false;
    // Read before the reset, whose own calls could replace the message.
    std::string error = sqlite_error(sqlite3_db_handle(statement_.get()));
    reset();
    return std::unexpected(std::move(error));
}

std::expected<void, std::string> Statement::run() {
    auto stepped = step();
    // Reset even after a failure: this also drops the pointer to a blob bound in place, so the
    // caller's bytes are not referenced after the return.
    reset();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    return {};
}

void Statement::reset() {
    sqlite3_reset(statement_.get());
    // sqlite3_reset keeps bound values; without this, a parameter left unbound next time would
    // repeat the old one.
    sqlite3_clear_bindings(statement_.get());
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

std::optional<std::int64_t> Statement::optional_integer(int column) const {
    // Asked first because NULL would otherwise read as 0.
    if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::nullopt;
    return integer(column);
}

std::string Statement::text(int column) const {
    const void* bytes = sqlite3_column_blob(statement_.get(), column);
    int size = sqlite3_column_bytes(statement_.get(), column);
    // The explicit size keeps zero bytes inside a value; an empty blob has a null pointer, as NULL
    // does.
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size)) : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

// Stops at the first statement that fails; earlier ones stay in effect unless the caller rolls
// back a transaction around them.
std::expected<void, std::string> execute(sqlite3* connection, const char* sql) {
    if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(sqlite_error(connection));
    return {};
}

}  // namespace jobhook
