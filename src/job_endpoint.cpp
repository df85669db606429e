#include "job_endpoint.hpp"

#include "commit_step.hpp"
#include "hook_proof.hpp"
#include "log/logger.hpp"
#include "notify/notifier.hpp"
#include "runner/command_runner.hpp"

namespace jobhook {

namespace {

// Checked here as well as in the delivery, so that an announcement carrying a large job output is
// not even built when announcements are off.
bool announcements_on(const Config& config) { return !config.tg.api_key.empty() && config.tg.channel != 0; }

void announce(const std::string& text, const Config& config) {
    send_tg_message(text, config.tg.api_key, config.tg.channel);
}

void refuse(const JobBinding& job, std::string_view reason, Reply& reply) {
    log_record({"Refused job " + job.name + ": " + std::string(reason)});
    reply.commit(403, "text/plain; charset=utf-8", ByteBuffer("403 forbidden"));
}

}  // namespace

void run_job(const JobBinding& job, Context& context) {
    const Config& config = *job.config;
    const Request& request = context.request;
    const SignatureHeaders signatures{request.header("X-Gitea-Signature"), request.header("X-Hub-Signature-256")};
    const bool signed_request = !config.secret.empty() && (!signatures.gitea.empty() || !signatures.hub.empty());
    // Read once for the whole run; a signature is checked against the text as sent.
    RequestPayload payload = ExtractPayload(request.raw_query, signed_request);
    if (!config.secret.empty()) {
        if (auto proof = check_hook_proof(signatures, payload, config.secret); !proof)
            return refuse(job, proof.error(), context.reply);
        payload.text.reset();
    }

    commit_step(payload, config);
    if (announcements_on(config)) announce(start_announcement(job.name), config);

    // The first report becomes the job output itself, so a large output is never copied.
    ByteBuffer job_output;
    bool ok = true;
    for (const std::string& line : job.commands) {
        CommandResult result = perform_command(line);
        if (job_output.empty())
            job_output = std::move(result.output);
        else
            job_output.append(result.output);
        job_output.append("---\n");
        if (!result.ok) {
            ok = false;
            break;
        }
    }

    log_record({ok ? "OK" : "FAILED", job_output.view()});
    if (announcements_on(config))
        announce(ok ? success_announcement(job.name, job_output) : failure_announcement(job.name, job_output),
                 config);

    context.reply.commit(ok ? 200 : 500, "text/plain; charset=utf-8", std::move(job_output));
}

}  // namespace jobhook
