#pragma once
// The push-payload reader: the source of a run's commit messages, of the secret that older git
// servers send as proof, and of the push's fields.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "payload/lenient_reader.hpp"
#include "payload/memory_allowance.hpp"
#include "payload/push_payload.hpp"

namespace jobhook {

// A request's push payload, decoded and read once for every step of its run.
struct RequestPayload {
    // The payload's text (the `payload` query value or form field percent-decoded, or a JSON
    // body); kept only when asked for, since a signature is checked against the text as sent.
    std::optional<std::string> text;
    // None when the request carries no payload (the parameter is missing, malformed or empty, or
    // the body is empty); else the payload, or the description of why it cannot be read.
    std::optional<std::expected<PushPayload, std::string>> read;
    // Reading it would have taken more memory than its allowance: neither text nor read.
    bool over_budget = false;
};

// Reads the payload carried in the query parameter `payload` of a raw query, with the strict reader.
RequestPayload ExtractPayload(std::string_view raw_query, bool keep_text);

// How a POST body carries its payload, from its Content-Type.
enum class BodyForm {
    json,   // application/json: the body is the payload
    form,   // application/x-www-form-urlencoded: the field `payload` is
    other,  // anything else, a missing Content-Type included
};
// The media type is compared without letter case; parameters (charset) are ignored.
BodyForm body_form(std::string_view content_type);

// Reads the payload of a POST body of a json or form body, in the given shape. An empty body, or a
// form without a non-empty `payload` field, carries none. A JSON body is read in place, without a
// copy unless its text is kept. With an allowance, what the reading costs beyond the body is
// taken from it, and the payload is over_budget when it runs out.
RequestPayload ExtractPostedPayload(std::string body, BodyForm form, PayloadShape shape, bool keep_text,
                                    MemoryAllowance* allowance = nullptr);

}  // namespace jobhook
