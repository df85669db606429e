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

// Where a request carries its payload.
enum class PayloadCarrier {
    query,       // a GET: the query parameter `payload`, read with the strict reader
    json_body,   // a POST of application/json: the body is the payload
    form_body,   // a POST of application/x-www-form-urlencoded: its field `payload` is
    other_body,  // a POST of anything else, a missing Content-Type included: it carries none
};

// From the request's method and Content-Type; the media type is compared without letter case, its
// parameters (charset) are ignored.
PayloadCarrier payload_carrier(std::string_view method, std::string_view content_type);

// What a request delivered: where its payload is, the bytes that carry it, and its sender.
struct DeliveredPayload {
    PayloadCarrier carrier = PayloadCarrier::query;
    std::string_view query;  // the raw query, for `query`
    std::string body;        // the body, for the body carriers; read in place
    PayloadShape sender = PayloadShape::gitea;  // the shape of a body's payload
    bool keep_text = false;  // keep the payload's text, for a signature check
};

// Reads the request's payload once. An empty body, a missing or empty `payload` parameter or field,
// and an other_body carry none. With an allowance, what the reading costs beyond the body is taken
// from it, and the payload is over_budget when it runs out.
RequestPayload read_request_payload(DeliveredPayload delivered, MemoryAllowance* allowance = nullptr);

}  // namespace jobhook
