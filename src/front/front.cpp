/*
 * Turns a request into a Handling: what kind of answer it gets, which handler gives it and which
 * layers run before it. Front::handle takes one snapshot of the route table, lets dispatch_request
 * decide, writes the decision's target back into the request, and then tries the run pages before
 * the decision's own kind. Handlers are passed on as pointers, either to the constants here or
 * into the route table, which the Handling then keeps alive.
 */
#include "front/front.hpp"

#include <unistd.h>

#include <boost/beast/core/string.hpp>

#include "front/debug_lines.hpp"
#include "front/dispatch.hpp"
#include "front/forwarded_client.hpp"
#include "front/redirect.hpp"
#include "log/logger.hpp"
#include "run_pages/page_paths.hpp"

namespace jobhook {

void not_found(Context& context) { commit_not_found(context.reply); }

namespace {

void redirect(Context& context, bool debug) {
    const Request& request = context.request;
    SlashRedirect redirect = trailing_slash_redirect(request.path, request.raw_query, request.has_query,
                                                     request.header("X-Forwarded-Prefix"));
    // The line is written before the reply is moved out of redirect, while the result is still
    // whole.
    if (debug) write_text(STDOUT_FILENO, redirect_debug_line(redirect));
    context.reply = std::move(redirect.reply);
}

// A Handler receives only the context, so the debug choice is fixed in two constants. They live as
// long as the program, so a Handling may point to them without keeping anything.
const Handler kRedirect = [](Context& context) { redirect(context, false); };
const Handler kRedirectWithDebugLine = [](Context& context) { redirect(context, true); };
const Handler kNotFound = not_found;

void write_not_found_failure_line(std::string_view error) {
    write_text(STDOUT_FILENO, not_found_write_debug_line(error));
}

}  // namespace

Handling Front::handle(Request& request) const {
    // One snapshot serves the whole call, so a reload in between cannot mix the routes of one
    // table with the endpoints of another.
    std::shared_ptr<const RouteTable> table = routes.get();
    Dispatch decision = dispatch_request(request, table->router);
    if (decision.kind == Dispatch::Kind::refuse) return {.kind = Handling::Kind::refuse, .status = decision.status};
    // The path tests below read request.path, so the target must be in place before them.
    request.path = std::move(decision.target.path);
    request.raw_query = std::move(decision.target.raw_query);
    request.has_query = decision.target.has_query;
    if (!table->trusted_proxies.empty()) request.client_address = forwarded_client(request, table->trusted_proxies);

    Handling handling{.layers = layers, .send_continue = decision.send_continue};
    if (table->run_pages && table->run_pages->actions && request.method == "POST" && is_run_action_path(request.path)) {
        handling.kind = Handling::Kind::own_thread;
        handling.handler = &table->run_pages->actions;
        // The handler lies inside the table, so its address is taken first; after this move table
        // is null and keep owns the snapshot.
        handling.keep = std::move(table);
        return handling;
    }
    if (table->run_pages && request.method == "GET" && is_run_pages_path(request.path)) {
        // The metrics are in memory; the other pages read the database, which may make them wait.
        const bool metrics = run_page_of(request.path).kind == RunPagePath::Kind::metrics;
        handling.kind = metrics ? Handling::Kind::answer : Handling::Kind::own_thread;
        handling.handler = metrics ? &table->run_pages->metrics : &table->run_pages->pages;
        handling.keep = std::move(table);
        return handling;
    }
    switch (decision.kind) {
        case Dispatch::Kind::run_job:
            handling.kind = Handling::Kind::own_thread;
            handling.handler = &table->endpoints[decision.route];
            handling.keep_body = decision.keeps_body;
            // Moved last, since the endpoint above is looked up through table.
            handling.keep = std::move(table);
            break;
        case Dispatch::Kind::redirect:
            // No layer runs for the redirect: it gets no access line and no CORS header.
            handling.layers = {};
            handling.handler = debug ? &kRedirectWithDebugLine : &kRedirect;
            break;
        // A refusal has already returned above, so what lands here gets the 404.
        default:
            handling.handler = &kNotFound;
            if (debug) handling.on_write_failure = write_not_found_failure_line;
            break;
    }
    return handling;
}

}  // namespace jobhook
