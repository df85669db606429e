#pragma once
// POST /runs/42/cancel and /runs/42/again: an operator acts on a run. Served when
// `runs.operator_token` is set; each action proves that it carries that token and that it comes from
// the service's own page or from a script, and answers 202, or 303 back to a run's page for a form
// posted from it.
#include <functional>
#include <optional>
#include <string>

#include "http/request.hpp"
#include "runs/run_record.hpp"

namespace jobhook {

// What the job side answers when asked to act on a run under way.
enum class ActionAnswer {
    done,           // cancelling: the run is marked; again: the new run is under way
    not_under_way,  // cancel: no run of that id waits or runs
    stopping,       // the service's stop has begun
    no_such_job,    // again: the configuration has no job of that name now
};

struct AgainAnswer {
    ActionAnswer answer = ActionAnswer::done;
    std::optional<RunId> id;  // done: the new run
};

struct RunActionsSettings {
    std::string operator_token;           // `runs.operator_token`
    std::optional<std::string> database;  // the runs database the service writes
    // Cancels the run of that id for the client named.
    std::function<ActionAnswer(RunId id, const std::string& client)> cancel;
    // Runs run `of`'s job again with its request facts for the client named; returns once the new
    // run has its id.
    std::function<AgainAnswer(const RunRequestFacts& facts, RunId of, const std::string& client, Context& context)> again;
};

void serve_run_action(const RunActionsSettings& settings, Context& context);

// "Cancel of run 42 asked by 127.0.0.1"
std::string cancel_asked_record(RunId id, std::string_view client);

}  // namespace jobhook
