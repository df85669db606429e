#include "commit_step.hpp"

#include "logger.hpp"
#include "notifier.hpp"
#include "payload/payload.hpp"

namespace jobhook {

std::string joined_commit_messages(const PushPayload& payload) {
    std::string joined;
    for (const std::string& message : payload.commit_messages) {
        if (&message != &payload.commit_messages.front()) joined += '\n';
        joined += message;
    }
    return joined;
}

void commit_step(const Request& request, const Config& config) {
    std::optional<PushPayload> payload = ExtractPayload(request);
    if (!payload) return;
    std::string messages = joined_commit_messages(*payload);
    log_record({"Commits:\n\n" + messages});
    send_tg_message("🍥 Commits:\n\n" + messages, config.Tg.Apikey, config.Tg.Channel);
}

}  // namespace jobhook
