/*
 * Lists kept runs and prints a stored report straight from the database, without contacting the
 * service. Both commands first call `open_for_reading`, which yields either an open connection or
 * an exit status whose message is already out, so they return that status without printing more.
 * Results go to standard output.
 */
#include "startup/runs_commands.hpp"

#include <unistd.h>

#include <charconv>
#include <expected>

#include "config/config.hpp"
#include "log/logger.hpp"
#include "runs/run_reading.hpp"
#include "runs/runs_listing.hpp"
#include "runs/runs_schema.hpp"
#include "startup/startup.hpp"

namespace jobhook {
namespace {

void say(int fd, std::string_view text) { write_text(fd, text); }

// The configuration's database, opened read-only; on failure the message is out and the exit
// status is 1.
std::expected<SqliteConnection, int> open_for_reading(const std::string& config_path) {
    auto text = read_config_file(config_path.c_str());
    if (!text) return log_record({text.error()}), std::unexpected(1);
    // Reading runs needs no secret, and the service's credentials may be out of reach here (they
    // exist only while it runs): a secret file is taken as read, whatever it holds.
    auto no_secrets = [](const std::string&) -> std::expected<std::string, std::string> { return std::string(); };
    auto config = decode_config(*text, no_secrets);
    if (!config) return log_record({config.error()}), std::unexpected(1);
    const std::optional<std::string>& database = config->runs.database;
    if (!database) return say(STDERR_FILENO, "runs: no runs.database in " + config_path + "\n"), std::unexpected(1);
    auto connection = open_runs_database(*database, RunsAccess::read_only);
    if (!connection) return say(STDERR_FILENO, cannot_open_record(*database, connection.error()) + "\n"), std::unexpected(1);
    return std::move(*connection);
}

// The whole text must be a number of at least 1: "12x" stops early, "0" and "-3" are too small,
// and a number too large for `RunId` is reported as an error by `from_chars`.
std::optional<RunId> parse_run_id(std::string_view text) {
    RunId id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || id < 1) return std::nullopt;
    return id;
}

}  // namespace

int list_runs_command(const std::string& config_path, const std::optional<std::string>& job) {
    auto connection = open_for_reading(config_path);
    if (!connection) return connection.error();
    auto rows = newest_runs(connection->get(), job, kRunsListed);
    if (!rows) return say(STDERR_FILENO, "runs: " + rows.error() + "\n"), 1;
    say(STDOUT_FILENO, runs_listing(*rows));
    return 0;
}

int report_command(const std::string& config_path, std::string_view run_id) {
    auto connection = open_for_reading(config_path);
    if (!connection) return connection.error();
    std::optional<RunId> id = parse_run_id(run_id);
    // Starts out as a success holding no report, so an ID that does not parse skips the query and
    // ends in the same "no run" message as an unknown number.
    std::expected<std::optional<StoredReport>, std::string> report;
    if (id) report = stored_report(connection->get(), *id);
    // The outer check is for a failed read, the inner one for a run that was not found. The order
    // matters, since `*report` may be used only once it is known to hold a value.
    if (!report) return say(STDERR_FILENO, "runs: " + report.error() + "\n"), 1;
    if (!*report) return say(STDERR_FILENO, "no run " + std::string(run_id) + "\n"), 1;
    say(STDOUT_FILENO, report_text(**report));
    return 0;
}

}  // namespace jobhook
