#include "commit_step.hpp"

#include "logger.hpp"
#include "notifier.hpp"
#include "payload/payload.hpp"

namespace jobhook {

void commit_step(const Request& request, const Config& config) {
    std::optional<PushPayload> payload = ExtractPayload(request);
    if (!payload) return;
    log_record({"Commits:\n\n" + payload->commit_list});
    send_tg_message("🍥 Commits:\n\n" + payload->commit_list, config.Tg.Apikey, config.Tg.Channel);
}

}  // namespace jobhook
