#include "job/job_endpoint.hpp"

#include <chrono>
#include <optional>

#include "job/commit_step.hpp"
#include "job/delivery_memory.hpp"
#include "job/early_reply.hpp"
#include "job/hook_delivery.hpp"
#include "job/hook_proof.hpp"
#include "job/kept_run.hpp"
#include "job/run_cancels.hpp"
#include "job/push_variables.hpp"
#include "job/ref_filter.hpp"
#include "job/run_notes.hpp"
#include "job/run_turns.hpp"
#include "log/logger.hpp"
#include "metrics/service_metrics.hpp"
#include "notify/notifier.hpp"
#include "runner/command_runner.hpp"
#include "runs/report_cap.hpp"
#include "text/quote.hpp"

namespace jobhook {

namespace {

// What a line's report adds to its output: its command line, exit code and error text.
constexpr std::size_t kReportHeadersRoom = 64 * 1024;

// Checked here as well as in the delivery, so that an announcement carrying a large job output is
// not even built when announcements are off.
bool announcements_on(const Config& config) { return !config.tg.api_key.empty() && config.tg.channel != 0; }

void announce(const std::string& text, const Config& config) {
    send_tg_message(text, config.tg.api_key, config.tg.channel);
}

void refuse(const JobBinding& job, std::string_view reason, Reply& reply, std::string_view body = "403 forbidden") {
    log_record({"Refused job " + job.name + ": " + std::string(reason)});
    count_refused_request(403);
    commit_text(reply, 403, body);
}

std::string outside_allow_list_reason(std::string_view client) {
    return (client.empty() ? std::string("a client of unknown address") : std::string(client)) + " is not in allow_from";
}

// A delivery proved before, by a sender's retry or a replayed capture: it runs nothing again.
// The id is shown as a run keeps a delivery id.
void answer_already_received(const JobBinding& job, std::string_view webhook_id,
                             const DeliveryMemory::Earlier& earlier, Reply& reply) {
    const std::string id = kept_text(webhook_id);
    log_record({"Skipped job " + job.name + ": delivery " + without_terminal_controls(id) + " was already received"});
    std::string text = "Already received: delivery " + id;
    if (earlier.run) text += " (run " + std::to_string(*earlier.run) + ")";
    commit_text(reply, 200, text + "\n");
}

std::int64_t seconds_since_epoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The payload, when one came and could be read.
const PushPayload* read_payload(const RequestPayload& payload) {
    return payload.read && *payload.read ? &**payload.read : nullptr;
}

// A stop has begun before the request's run could start: it gets the refusals' 503, and no run.
// Those that waited for their turn when the stop began are in the stop's own record.
void refuse_for_stop(NoRun why, Reply& reply) {
    if (why == NoRun::stopping) log_record({refused_waiting_record(1)});
    commit_text(reply, 503, kRefusedAtStopReply);
}

// Reading the body would take more than the memory budget of heads and bodies has left: refused
// as a body that cannot be held while it is read.
void refuse_for_memory(Reply& reply) {
    count_refused_request(503);
    commit_text(reply, 503, "503 Service Unavailable");
}

// The share of the budget that a request's body holds, as its reader's allowance.
struct BodyAllowance final : MemoryAllowance {
    explicit BodyAllowance(BodyMemory& memory) : memory(memory) {}
    bool take(std::size_t bytes) override { return memory.take(bytes); }
    void give_back(std::size_t bytes) override { memory.give_back(bytes); }
    BodyMemory& memory;
};

// One run of the job: the start announcement, the lines up to the first that fails, the closing
// record and announcement. With a timeout, the limit counts from the start of the first line.
// Once the caller has its early reply, nothing reads more of the output than the runs database keeps:
// each line's output and the job output are held only so far (`start.cap`, when given).
RunOutcome run_lines(const JobBinding& job, const JobSettings& settings, KeptRun& kept, const LineStart& start,
                     const CancelMark* cancel, const std::string& start_text) {
    const Config& config = *job.config;
    const RunningRunCount running(job.name);
    const auto began = std::chrono::steady_clock::now();
    if (announcements_on(config)) announce(start_text.empty() ? start_announcement(job.name) : start_text, config);

    std::optional<TimeLimit> limit;
    if (settings.timeout && !job.commands.empty())
        limit = TimeLimit{deadline_after(std::chrono::steady_clock::now(), settings.timeout->length),
                          settings.timeout->text};

    // The first report becomes the job output itself, so a large output is never copied.
    RunOutcome run;
    // A run asked to stop after its last line has ended ends as it ended.
    auto asked_to_stop = [&] { return cancel && cancel->set.load(); };
    bool cancelled = false;
    for (const std::string& line : job.commands) {
        if (asked_to_stop()) {
            run.ok = false;
            cancelled = true;
            break;
        }
        kept.line_starts(run.job_output.view(), line);
        CommandResult result = limit ? perform_command(line, *limit, start) : perform_command(line, start);
        if (run.job_output.empty())
            run.job_output = std::move(result.output);
        else
            run.job_output.append(result.output);
        run.job_output.append("---\n");
        if (start.cap && start.cap->applies->load() && run.job_output.size() > kStoredReportLimit)
            run.job_output = ByteBuffer(capped_report(run.job_output.view()));
        if (!result.ok) {
            run.ok = false;
            cancelled = asked_to_stop();
            break;
        }
    }

    if (cancelled) {
        kept.cancelled(run.job_output.view());
        log_record({cancelled_record(kept.id.value_or(0), job.name, cancel->by), run.job_output.view()});
        if (announcements_on(config)) announce(cancelled_announcement(job.name, run.job_output), config);
        count_run_end(job.name, RunResult::cancelled, std::chrono::steady_clock::now() - began);
        return run;
    }
    kept.ended(run.ok, run.job_output.view());
    log_record({run.ok ? "OK" : "FAILED", run.job_output.view()});
    if (announcements_on(config))
        announce(run.ok ? success_announcement(job.name, run.job_output)
                        : failure_announcement(job.name, run.job_output),
                 config);
    count_run_end(job.name, run.ok ? RunResult::ok : RunResult::failed, std::chrono::steady_clock::now() - began);
    return run;
}

// The request's share of its run: its turn, and the run itself when it is the one to run it, with
// the run's record in the runs database. Holds only what lives as long as the job's binding, and
// its own copies of the request's push variables (for a job with `push_variables`). A delivery
// proved by its webhook-id notes the run it joined, for the answer to a retry.
RunShare share_of_run(const JobBinding& job, const JobSettings& settings, RunStart start,
                      std::optional<std::vector<std::string>> variables, std::string webhook_id) {
    return [&job, &settings, store = service_runs(), start = std::move(start), variables = std::move(variables),
            webhook_id = std::move(webhook_id)](const auto& joined, RunAcceptance* acceptance) {
        KeptRun kept{store, std::nullopt, job.config->runs.keep, start.starts_at_once && start.first_line};
        // Only a run with an id may be cancelled, and only where an operator may ask for it.
        std::optional<CancelEntry> cancel;
        const bool cancellable = !job.config->runs.operator_token.empty();
        RunHooks hooks{.open_run =
                           [&] {
                               std::optional<RunId> id = store ? store->begin(start) : std::nullopt;
                               if (id && cancellable) cancel.emplace(*id);
                               return id;
                           },
                       .joined = [&](std::optional<RunId> id) {
                           kept.id = id;
                           if (id && !webhook_id.empty()) DeliveryMemory::shared().note_run(job.name, webhook_id, *id);
                           joined(id);
                       },
                       .refused =
                           [&](NoRun why) {
                               if (why != NoRun::cancelled) return kept.refused_at_stop();
                               kept.cancelled(kRefusedAtStopReply);
                               log_record({cancelled_record(kept.id.value_or(0), job.name, cancel->mark()->by)});
                           },
                       .acceptance = acceptance};
        return RunTurns::shared().take_turn(
            job.name, job.config, settings.overlap,
            [&] {
                try {
                    // The run's id is known once the run has been joined, before its first line.
                    const std::string start_text =
                        start.again_of && kept.id ? again_record(*kept.id, job.name, *start.again_of, "started", start.client)
                                                  : std::string();
                    const JobLaunch& launch = job.launch;
                    LineStart start{.environment = launch.environment ? &*launch.environment : nullptr,
                                    .launch = &launch.settings};
                    std::optional<ChildEnvironment> environment;
                    if (variables) {
                        const ChildEnvironment& base =
                            launch.environment ? *launch.environment : service_environment_for_jobs();
                        // A job's own environment holds none of the push variables' names already.
                        environment.emplace(with_variables(
                            launch.environment ? base.entries() : without_variables(base.entries(), kPushVariableNames),
                            with_run_variable(*variables, kept.id)));
                        start.environment = &*environment;
                    }
                    // Room for the lines' headers beside the output within what the database keeps.
                    const OutputCap cap{acceptance ? &acceptance->accepted() : nullptr,
                                        kStoredReportLimit - kReportHeadersRoom};
                    if (acceptance) start.cap = &cap;
                    const CancelMark* mark = cancel ? cancel->mark() : nullptr;
                    if (mark) start.cancel = &mark->set;
                    return run_lines(job, settings, kept, start, mark, start_text);
                } catch (...) {
                    kept.ended(false, {});  // not left running until the next start calls it interrupted
                    throw;
                }
            },
            hooks);
    };
}

}  // namespace

void run_job(const JobBinding& job, Context& context) {
    const Config& config = *job.config;
    Request& request = context.request;
    // Before anything else, the proof included: a client outside the list learns nothing of the job.
    if (const AddressList* allowed = allow_list_of_job(config, job.name);
        allowed && !listed(*allowed, request.client_address))
        return refuse(job, outside_allow_list_reason(request.client_address), context.reply, "403 forbidden\n");
    const HookDelivery delivery = hook_delivery(request);
    // A ping only tells that the hook works: nothing runs, nothing is logged or announced.
    if (delivery.ping) return commit_text(context.reply, 200, "pong\n");
    if (delivery.unsupported_body) return commit_text(context.reply, 415, "415 Unsupported Media Type");

    // GitLab only ever posts: its token proves a POST, and a GET is checked exactly as it always was.
    const SignatureHeaders signatures{
        .gitea = request.header("X-Gitea-Signature"),
        .hub = request.header("X-Hub-Signature-256"),
        .gitlab_token = delivery.posted() ? request.header("X-Gitlab-Token") : std::string_view(),
        .standard = {request.header("webhook-id"), request.header("webhook-timestamp"),
                     request.header("webhook-signature")}};
    const JobSettings& settings = settings_of_job(config, job.name);
    const std::string& secret = secret_of_job(config, settings);
    const bool signed_request = !secret.empty() && (!signatures.gitea.empty() || !signatures.hub.empty() ||
                                                    !signatures.standard.signature.empty());
    // Read once for the whole run; a signature is checked against the text as sent.
    std::optional<BodyAllowance> allowance;
    if (request.body_memory) allowance.emplace(*request.body_memory);
    RequestPayload payload = read_delivered_payload(request, delivery, signed_request, allowance ? &*allowance : nullptr);
    if (payload.over_budget) return refuse_for_memory(context.reply);
    std::string webhook_id;
    if (!secret.empty()) {
        const std::int64_t now = seconds_since_epoch();
        auto proof = check_hook_proof(signatures, payload, secret, request.body, now);
        if (!proof) return refuse(job, proof.error(), context.reply);
        if (!proof->webhook_id.empty()) {
            if (auto earlier = DeliveryMemory::shared().remember(job.name, proof->webhook_id, proof->signed_at, now))
                return answer_already_received(job, proof->webhook_id, *earlier, context.reply);
            webhook_id = proof->webhook_id;
        }
        payload.text.reset();
    }

    if (auto skip = ref_skip(settings, read_payload(payload))) {
        log_record({skip_record(job.name, *skip)});
        return commit_text(context.reply, 200, skip_reply(*skip));
    }
    commit_step(payload, config);
    // The run keeps only the push's fields it uses: the body and the commit messages go, and with
    // them their share of the memory budget.
    allowance.reset();
    request.drop_body();
    if (read_payload(payload)) std::string().swap((*payload.read)->commit_list);
    std::optional<std::vector<std::string>> variables;
    if (settings.push_variables) variables = push_variables(job.name, delivery, read_payload(payload));
    // A job whose runs must not overlap waits here for its turn; a client that leaves meanwhile
    // changes nothing, as nothing watches it. A stop ends the wait.
    const auto accepted = std::chrono::steady_clock::now();
    // A run whose job's runs may overlap starts at once; its start is written as running.
    RunStart start = run_start_of(job.name, request, payload, now_for_runs());
    start.starts_at_once = settings.overlap == Overlap::allow;
    if (!job.commands.empty()) start.first_line = job.commands.front();
    payload = {};
    RunShare share = share_of_run(job, settings, std::move(start), std::move(variables), std::move(webhook_id));

    EarlyWait run;
    if (settings.reply_within) {
        run = run_with_deadline(std::move(share), deadline_after(accepted, settings.reply_within->length), context);
        if (!run.outcome) return reply_early(context.reply, settings.reply_within->text, run.id);
    } else {
        run.outcome = share([&](std::optional<RunId> id) { run.id = id; }, nullptr);
    }
    if (!*run.outcome) return refuse_for_stop(run.outcome->error(), context.reply);
    RunOutcome& outcome = **run.outcome;
    context.reply.commit(outcome.ok ? 200 : 500, kPlainText, std::move(outcome.job_output));
    mark_run(context.reply, run.id);
}

std::optional<RunId> run_again(const JobBinding& job, const RunRequestFacts& facts, RunId of, const std::string& client,
                               Context& context) {
    const JobSettings& settings = settings_of_job(*job.config, job.name);
    RunStart start{.job = job.name, .started_at = now_for_runs(), .client = client, .ref = facts.ref,
                   .after = facts.after, .pusher = facts.pusher, .delivery = facts.delivery, .before = facts.before,
                   .repository = facts.repository, .event = facts.event, .again_of = of};
    start.starts_at_once = settings.overlap == Overlap::allow;
    if (!job.commands.empty()) start.first_line = job.commands.front();
    std::optional<std::vector<std::string>> variables;
    if (settings.push_variables) {
        PushPayload push;
        push.ref = facts.ref.value_or("");
        push.before = facts.before.value_or("");
        push.after = facts.after.value_or("");
        push.repository = facts.repository.value_or("");
        push.pusher = facts.pusher.value_or("");
        HookDelivery delivery;
        delivery.event = facts.event ? std::string_view(*facts.event) : std::string_view();
        delivery.delivery = facts.delivery ? std::string_view(*facts.delivery) : std::string_view();
        variables = push_variables(job.name, delivery, &push);
    }
    // The caller is answered once the run has its id; the run goes on as one with an early reply.
    EarlyWait run = run_with_deadline(share_of_run(job, settings, std::move(start), std::move(variables), {}), {}, context,
                                      true);
    if (run.id) log_record({again_record(*run.id, job.name, of, "asked", client)});
    return run.id;
}

}  // namespace jobhook
