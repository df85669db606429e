/*
 * Turns requests for the run pages into replies. Both handlers first go through admitted, which
 * writes the 401 itself when it refuses. serve_run_page then works out the page from the path,
 * checks the query, and only then opens the runs database for this one request; the page functions
 * read through that connection while it is open. A failed read leaves as an exception from
 * read_or_throw, while a missing page or a bad limit is answered here.
 */
#include "run_pages/run_pages.hpp"

#include <stdexcept>
#include <utility>

#include "metrics/service_metrics.hpp"
#include "run_pages/duration_chart.hpp"
#include "run_pages/page_access.hpp"
#include "run_pages/page_paths.hpp"
#include "run_pages/page_replies.hpp"
#include "run_pages/runs_json.hpp"
#include "run_pages/runs_page.hpp"
#include "run_pages/runs_query.hpp"
#include "runs/run_reading.hpp"
#include "runs/runs_listing.hpp"
#include "runs/runs_schema.hpp"

namespace jobhook {
namespace {

bool admitted(const RunPagesSettings& settings, Context& context) {
    const std::string_view authorization = context.request.header("Authorization");
    if (carries_token(authorization, settings.token) || carries_token(authorization, settings.operator_token))
        return true;
    reply_unauthorized(context.reply);
    return false;
}

// A fault of the database is a failure inside the request: the recovery layer answers 500.
template <class T>
T read_or_throw(std::expected<T, std::string> read) {
    if (!read) throw std::runtime_error("runs database: " + read.error());
    return std::move(*read);
}

void reply_bad_query(Reply& reply, const std::string& reason) {
    reply_run_page(reply, 400, kPlainText, "400 bad request: " + reason + "\n");
}

void list_page(sqlite3* connection, const std::optional<std::string>& job, bool operator_view, Reply& reply) {
    RunsPage page{.job = job, .runs = read_or_throw(newest_runs(connection, job, kRunsShown)),
                  .operator_view = operator_view};
    // Each chart reads its job's runs by a query of its own, not from the table's rows, so a job
    // whose runs have dropped out of the newest 100 can still be charted. A job without runs gets
    // no chart.
    std::vector<std::string> jobs = job ? std::vector<std::string>{*job} : read_or_throw(job_names(connection));
    for (std::string& name : jobs) {
        std::vector<RunRow> runs = read_or_throw(newest_runs(connection, name, kChartedRuns));
        if (!runs.empty()) page.charts.push_back({std::move(name), std::move(runs)});
    }
    reply_run_page_html(reply, runs_page_html(page), operator_view ? kOperatorPagesPolicy : kRunPagesPolicy);
}

void report_page(sqlite3* connection, RunId id, Reply& reply) {
    std::optional<StoredReport> report = read_or_throw(stored_report(connection, id));
    if (!report) return reply_no_such_page(reply);
    reply_run_page(reply, 200, kPlainText, report_text(*report));
}

}  // namespace

void serve_run_page(const RunPagesSettings& settings, Context& context) {
    // The token comes before the path, so without one even an unknown path answers 401, not 404.
    if (!admitted(settings, context)) return;
    const RunPagePath page = run_page_of(context.request.path);
    if (page.kind == RunPagePath::Kind::unknown || !settings.database) return reply_no_such_page(context.reply);

    const std::string_view raw_query = context.request.raw_query;
    std::expected<int, std::string> limit = kRunsShown;
    // Only /runs.json takes a limit; for the other pages a `limit` in the query is ignored. It is
    // checked before the database is opened, so a bad one costs no read.
    if (page.kind == RunPagePath::Kind::json) limit = limit_of_query(raw_query);
    if (!limit) return reply_bad_query(context.reply, limit.error());

    SqliteConnection connection = read_or_throw(open_runs_database(*settings.database, RunsAccess::read_only));
    switch (page.kind) {
        case RunPagePath::Kind::list: {
            // admitted accepts either token, so which of them came is asked again here.
            const bool operator_view =
                carries_token(context.request.header("Authorization"), settings.operator_token);
            return list_page(connection.get(), job_of_query(raw_query), operator_view, context.reply);
        }
        case RunPagePath::Kind::report: return report_page(connection.get(), page.id, context.reply);
        case RunPagePath::Kind::json:
            return reply_run_page(context.reply, 200, "application/json",
                                  runs_json(read_or_throw(newest_runs(connection.get(), job_of_query(raw_query), *limit))));
        default: return reply_no_such_page(context.reply);  // the metrics have a handler of their own
    }
}

void serve_metrics_page(const RunPagesSettings& settings, Context& context) {
    if (!admitted(settings, context)) return;
    // waiting_by_job is called for each request and must be set: calling an empty std::function
    // throws.
    reply_run_page(context.reply, 200, kMetricsContentType, metrics_page(settings.waiting_by_job()));
}

}  // namespace jobhook
