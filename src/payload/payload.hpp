#pragma once
// The push-payload reader: the source of a run's commit messages, and of the secret that older git
// servers send as proof.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "payload/push_payload.hpp"

namespace jobhook {

// A request's push payload, decoded and read once for every step of its run.
struct RequestPayload {
    // The `payload` query value, percent-decoded; kept only when asked for, since a signature is
    // checked against the text as sent.
    std::optional<std::string> text;
    // None when the query carries no payload (the parameter is missing, malformed or empty); else
    // the payload, or the description of why it cannot be read.
    std::optional<std::expected<PushPayload, std::string>> read;
};

// Reads the payload carried in the query parameter `payload` of a raw query.
RequestPayload ExtractPayload(std::string_view raw_query, bool keep_text);

}  // namespace jobhook
