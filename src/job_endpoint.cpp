#include "job_endpoint.hpp"

#include "runner/command_runner.hpp"
#include "commit_step.hpp"
#include "hook_proof.hpp"
#include "log/logger.hpp"
#include "notify/notifier.hpp"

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
    reply.status = 403;
    reply.set_header("Content-Type", "text/plain; charset=utf-8");
    reply.body = ByteBuffer("403 forbidden");
    reply.written = true;
}

}  // namespace

void run_job(const JobBinding& job, Context& context) {
    const Config& config = *job.config;
    if (!config.secret.empty())
        if (auto proof = check_hook_proof(context.request, config.secret); !proof)
            return refuse(job, proof.error(), context.reply);

    commit_step(context.request, config);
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

    Reply& reply = context.reply;
    reply.status = ok ? 200 : 500;
    reply.set_header("Content-Type", "text/plain; charset=utf-8");
    reply.body = std::move(job_output);
    reply.written = true;
}

}  // namespace jobhook
