/*
 * Handles the requests that cancel a run or run it again. serve_run_action checks the operator
 * token, then the request's origin, then the path, and hands over to cancel or again. Those act
 * through the callbacks in the settings and read the runs database for what the callbacks do not
 * tell. A database failure is thrown as std::runtime_error, while the expected outcomes are
 * written as replies.
 */
#include "run_pages/run_actions.hpp"

#include <boost/beast/core/string.hpp>
#include <stdexcept>

#include "log/logger.hpp"
#include "metrics/service_metrics.hpp"
#include "run_pages/page_access.hpp"
#include "run_pages/page_paths.hpp"
#include "run_pages/page_replies.hpp"
#include "runs/run_reading.hpp"
#include "runs/runs_schema.hpp"
#include "text/trimmed.hpp"

namespace jobhook {
namespace {

// Whether the operator token came, else the refusal is written: 401 with the challenge when no
// credentials came at all, 403 for any others (the read token among them).
bool operator_admitted(const RunActionsSettings& settings, Context& context) {
    const std::string_view authorization = context.request.header("Authorization");
    // An empty operator_token is carried by no request, so without one every action is refused.
    if (carries_token(authorization, settings.operator_token)) return true;
    // A header of blanks counts as no credentials and gets the challenge too.
    if (trimmed(authorization).empty()) {
        reply_unauthorized(context.reply);
        return false;
    }
    reply_run_page(context.reply, 403, kPlainText, "403 forbidden: this needs the operator token\n");
    return false;
}

bool same_origin(const Request& request) {
    return from_own_origin({.host = request.header("Host"),
                            .origin = request.header("Origin"),
                            .referer = request.header("Referer"),
                            .sec_fetch_site = request.header("Sec-Fetch-Site"),
                            .authorization = request.header("Authorization")});
}

// A form posted from a page of the service: a browser, which follows a 303 to a page.
bool posted_form(const Request& request) {
    const std::string_view type = request.header("Content-Type");
    // Parameters are cut off first, so "application/x-www-form-urlencoded; charset=UTF-8" counts
    // as a form.
    return boost::beast::iequals(trimmed(type.substr(0, type.find(';'))), "application/x-www-form-urlencoded");
}

// The page is the run to show next: the cancelled run itself, or the new run after an again. The
// text is for scripts only, as a redirect has an empty body.
void reply_done(Context& context, RunId page, std::string_view text) {
    if (posted_form(context.request)) {
        // The Location set below is resolved against the action's path: from "/runs/42/cancel",
        // "../42" leads to "/runs/42", and under a prefix "/ci" to "/ci/runs/42".
        reply_run_page(context.reply, 303, kPlainText, "");
        // Relative, so that it works behind a proxy that serves the pages under a prefix.
        context.reply.set_header("Location", "../" + std::to_string(page));
        return;
    }
    reply_run_page(context.reply, 202, kPlainText, text);
}

// The state a run that is not under way ended in, or none when the database holds no such run.
std::optional<std::string> ended_state(const RunActionsSettings& settings, RunId id) {
    auto connection = open_runs_database(*settings.database, RunsAccess::read_only);
    if (!connection) throw std::runtime_error("runs database: " + connection.error());
    auto report = stored_report(connection->get(), id);
    if (!report) throw std::runtime_error("runs database: " + report.error());
    // Two layers: a failed read has thrown above, while an empty result means that the run is
    // unknown.
    if (!*report) return std::nullopt;
    return (*report)->state;
}

// Tries the cancel first and asks the database only when the run was not under way, to tell an
// ended run (409 with its state) from an unknown one (404).
void cancel(const RunActionsSettings& settings, RunId id, Context& context) {
    const std::string& client = context.request.client_address;
    switch (settings.cancel(id, client)) {
        case ActionAnswer::stopping: return commit_text(context.reply, 503, "503 Service Unavailable");
        case ActionAnswer::done:
            // Logged and counted only once the cancel was accepted; refused attempts leave no
            // trace here.
            log_record({cancel_asked_record(id, client)});
            count_action("cancel");
            return reply_done(context, id, "Cancelling run " + std::to_string(id) + "\n");
        case ActionAnswer::not_under_way:
        case ActionAnswer::no_such_job: break;  // only an again finds no job
    }
    const std::optional<std::string> state = ended_state(settings, id);
    if (!state) return reply_no_such_page(context.reply);
    reply_run_page(context.reply, 409, kPlainText,
                   "409 conflict: run " + std::to_string(id) + " has already ended (" + *state + ")\n");
}

void reply_conflict(Reply& reply, RunId id, std::string_view why) {
    reply_run_page(reply, 409, kPlainText, "409 conflict: run " + std::to_string(id) + " " + std::string(why) + "\n");
}

// Reads the facts of the old run's request, then has the settings' callback start a new run from
// them. The old id still goes along, but the reply names the new one.
void again(const RunActionsSettings& settings, RunId id, Context& context) {
    auto connection = open_runs_database(*settings.database, RunsAccess::read_only);
    if (!connection) throw std::runtime_error("runs database: " + connection.error());
    auto facts = run_request_facts(connection->get(), id);
    if (!facts) throw std::runtime_error("runs database: " + facts.error());
    // Releases the connection before the new run is asked for. The facts are used after this, so
    // they must not refer to it.
    connection->reset();
    if (!*facts) return reply_no_such_page(context.reply);
    if (!(*facts)->kept) return reply_conflict(context.reply, id, "was written before runs kept their request, and cannot run again");
    const AgainAnswer answer = settings.again(**facts, id, context.request.client_address, context);
    if (answer.answer == ActionAnswer::no_such_job)
        return reply_conflict(context.reply, id, "cannot run again: its job is no longer configured");
    // Covers a service that is stopping, and also an answer of done that brings no id, since the
    // reply below needs one.
    if (answer.answer != ActionAnswer::done || !answer.id)
        return commit_text(context.reply, 503, "503 Service Unavailable");
    count_action("again");
    reply_done(context, *answer.id, "Run: " + std::to_string(*answer.id) + "\n");
    // Set after reply_done, so both the redirect and the plain 202 carry the new run's id, and a
    // script need not parse the body.
    context.reply.set_header("X-Jobhook-Run", std::to_string(*answer.id));
}

}  // namespace

std::string cancel_asked_record(RunId id, std::string_view client) {
    return "Cancel of run " + std::to_string(id) + " asked by " + std::string(client);
}

void serve_run_action(const RunActionsSettings& settings, Context& context) {
    // Comes first, so that a caller without the operator token learns nothing about runs or about
    // the origin check.
    if (!operator_admitted(settings, context)) return;
    if (!same_origin(context.request))
        return reply_run_page(context.reply, 403, kPlainText, "403 forbidden: cross-site request\n");
    const RunPagePath page = run_page_of(context.request.path);
    // Must stay ahead of the switch: cancel and again use settings.database without a test of
    // their own.
    if (!settings.database) return reply_no_such_page(context.reply);
    switch (page.kind) {
        case RunPagePath::Kind::cancel: return cancel(settings, page.id, context);
        case RunPagePath::Kind::again: return again(settings, page.id, context);
        // Pages that are no action, such as "/runs/42", get a 404 here, as do ids that did not
        // parse.
        default: return reply_no_such_page(context.reply);
    }
}

}  // namespace jobhook
