/*
 * Reads runs back from the database for display and for repeating a run. Each function prepares
 * its own statement on the caller's connection, binds, steps and copies the columns out by
 * position. Failures come back as the error text, so an empty result means that nothing matched.
 */
#include "runs/run_reading.hpp"

namespace jobhook {

// Column numbers below follow the order of the SELECT list, which is the same in both statements;
// a column added to one must go into the other at the same place.
std::expected<std::vector<RunRow>, std::string> newest_runs(sqlite3* connection, const std::optional<std::string>& job,
                                                            int count) {
    // Read newest first along the ids, until enough runs of the job were found.
    auto statement = Statement::prepare(
        connection, job ? "SELECT id, job, state, started_at, ended_at, ref, after, pusher, delivery, client, again_of FROM runs"
                          " WHERE job = ?1 ORDER BY id DESC LIMIT ?2"
                        : "SELECT id, job, state, started_at, ended_at, ref, after, pusher, delivery, client, again_of FROM runs"
                          " ORDER BY id DESC LIMIT ?2");
    if (!statement) return std::unexpected(statement.error());
    // Without a job the statement has no ?1 to bind, yet the count keeps the number ?2, so the
    // next bind suits both forms.
    if (job) statement->bind(1, std::string_view(*job));
    statement->bind(2, std::int64_t{count});
    std::vector<RunRow> rows;
    while (true) {
        auto row = statement->step();
        // An error part way through drops the rows read so far, so that a short list is not taken
        // for a complete one.
        if (!row) return std::unexpected(row.error());
        // A step has three outcomes: an error, false after the last row, or true with a row to
        // read.
        if (!*row) break;
        rows.push_back(RunRow{.id = statement->integer(0),
                              .job = statement->text(1),
                              .state = statement->text(2),
                              .started_at = statement->integer(3),
                              .ended_at = statement->optional_integer(4),
                              .ref = statement->text(5),
                              .after = statement->text(6),
                              .pusher = statement->optional_text(7),
                              .delivery = statement->optional_text(8),
                              .client = statement->text(9),
                              .again_of = statement->optional_integer(10)});
    }
    return rows;
}

// Names come from the runs themselves, so a job disappears from this list once its last run is
// deleted.
std::expected<std::vector<std::string>, std::string> job_names(sqlite3* connection) {
    auto statement = Statement::prepare(connection, "SELECT DISTINCT job FROM runs ORDER BY job");
    if (!statement) return std::unexpected(statement.error());
    std::vector<std::string> names;
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        names.push_back(statement->text(0));
    }
    return names;
}

std::expected<std::optional<StoredReport>, std::string> stored_report(sqlite3* connection, RunId id) {
    auto statement = Statement::prepare(connection, "SELECT state, report, running_line FROM runs WHERE id = ?1");
    if (!statement) return std::unexpected(statement.error());
    statement->bind(1, id);
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    // An unknown id is a success holding an empty optional, so the caller can tell it from a
    // failed read.
    if (!*row) return std::optional<StoredReport>();
    return StoredReport{.state = statement->text(0),
                        .report = statement->text(1),
                        .running_line = statement->optional_text(2)};
}

// Looks up one id, so a single step is enough. The outer result tells whether the read worked, the
// inner optional whether the run exists.
std::expected<std::optional<RunRequestFacts>, std::string> run_request_facts(sqlite3* connection, RunId id) {
    auto statement = Statement::prepare(connection,
                                        "SELECT job, state, request_kept, ref, before_commit, after, repository, pusher,"
                                        " event, delivery FROM runs WHERE id = ?1");
    if (!statement) return std::unexpected(statement.error());
    statement->bind(1, id);
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<RunRequestFacts>();
    // `kept` separates a run that stored its request, where an empty field means the request
    // lacked that value, from one that stored none of it.
    return RunRequestFacts{.job = statement->text(0),
                           .state = statement->text(1),
                           .kept = statement->integer(2) != 0,
                           .ref = statement->optional_text(3),
                           .before = statement->optional_text(4),
                           .after = statement->optional_text(5),
                           .repository = statement->optional_text(6),
                           .pusher = statement->optional_text(7),
                           .event = statement->optional_text(8),
                           .delivery = statement->optional_text(9)};
}

}  // namespace jobhook
