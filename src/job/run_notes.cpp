#include "job/run_notes.hpp"

namespace jobhook {
namespace {

std::optional<std::string> unless_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

std::optional<std::string> delivery_id(const Request& request) {
    for (std::string_view name : {"X-Gitea-Delivery", "X-GitHub-Delivery", "X-Gitlab-Event-UUID"})
        if (std::string_view value = request.header(name); !value.empty()) return std::string(value);
    return std::nullopt;
}

RunStart run_start_of(const std::string& job, const Request& request, const RequestPayload& payload,
                      std::int64_t accepted_at) {
    RunStart start{.job = job, .started_at = accepted_at, .client = request.peer_address,
                   .delivery = delivery_id(request)};
    if (payload.read && *payload.read) {
        const PushPayload& push = **payload.read;
        start.ref = unless_empty(push.ref);
        start.after = unless_empty(push.after);
        start.pusher = unless_empty(push.pusher);
    }
    return start;
}

}  // namespace jobhook
