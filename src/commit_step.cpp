/*
 * Takes the push payload out of the request and sends its commit list first to the log, then to
 * the Telegram chat; without a payload it does nothing.
 */
#include "commit_step.hpp"

#include "log/logger.hpp"
#include "notify/notifier.hpp"
#include "payload/payload.hpp"

namespace jobhook {

void commit_step(const Request& request, const Config& config) {
    std::optional<PushPayload> payload = ExtractPayload(request);
    if (!payload) return;
    log_record({"Commits:\n\n" + payload->commit_list});
    send_tg_message("🍥 Commits:\n\n" + payload->commit_list, config.tg.api_key, config.tg.channel);
}

}  // namespace jobhook
