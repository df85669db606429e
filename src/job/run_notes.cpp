/*
 * Gathers what a run's record says of its request, passing the request's texts through kept_text
 * to bound their size and make them valid UTF-8. Empty push fields become absent values, so a
 * reader can tell them from real ones.
 */
#include "job/run_notes.hpp"

#include "job/hook_delivery.hpp"
#include "text/utf8.hpp"

namespace jobhook {

// Valid UTF-8, so that every reader of the database (the pages, JSON) can show it as text.
std::string kept_text(std::string_view text) { return cut_with_mark(valid_utf8(text), kKeptTextMaxBytes); }

namespace {

std::optional<std::string> unless_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(kept_text(text));
}

}  // namespace

std::optional<std::string> delivery_id(const Request& request) {
    // The order decides when a request carries several of these headers; an empty one is passed
    // over for the next.
    for (std::string_view name : {"X-Gitea-Delivery", "X-GitHub-Delivery", "X-Gitlab-Event-UUID"})
        if (std::string_view value = request.header(name); !value.empty()) return kept_text(value);
    return std::nullopt;
}

RunStart run_start_of(const std::string& job, const Request& request, const RequestPayload& payload,
                      std::int64_t accepted_at) {
    // The start is the time the request was accepted, so a wait for a turn counts as part of the
    // run.
    RunStart start{.job = job, .started_at = accepted_at, .client = kept_text(request.client_address),
                   .delivery = delivery_id(request)};
    start.event = unless_empty(std::string(hook_delivery(request).event));
    // Both levels are tested, since the payload may be unread or its reading may have given no
    // push.
    if (payload.read && *payload.read) {
        const PushPayload& push = **payload.read;
        start.ref = unless_empty(push.ref);
        start.after = unless_empty(push.after);
        start.pusher = unless_empty(push.pusher);
        start.before = unless_empty(push.before);
        start.repository = unless_empty(push.repository);
    }
    return start;
}

}  // namespace jobhook
