#include "job/commit_step.hpp"

#include "log/logger.hpp"
#include "notify/notifier.hpp"
#include "text/quote.hpp"

namespace jobhook {

void commit_step(const RequestPayload& payload, const Config& config) {
    if (!payload.read) return;
    if (!*payload.read) {
        log_record({"Error parsing payload", payload.read->error()});
        return;
    }
    const std::string& commit_list = (*payload.read)->commit_list;
    // Commit messages are outside text: a terminal showing the log must not run what they hold.
    log_record({"Commits:\n\n" + without_terminal_controls(commit_list)});
    send_tg_message("🍥 Commits:\n\n" + commit_list, config.tg.api_key, config.tg.channel);
}

}  // namespace jobhook
