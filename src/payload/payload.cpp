#include "payload/payload.hpp"

#include <boost/beast/core/string.hpp>

#include "http/query.hpp"
#include "payload/payload_reader.hpp"
#include "text/trimmed.hpp"

namespace jobhook {

namespace {

std::expected<PushPayload, std::string> read_in_shape(std::string text, PayloadShape shape,
                                                      MemoryAllowance* allowance) {
    if (shape == PayloadShape::gitea) return read_push_payload(std::move(text));
    return read_lenient_payload(std::move(text), shape, allowance);
}

RequestPayload read_value(std::optional<std::string> value, PayloadShape shape, bool keep_text,
                          MemoryAllowance* allowance = nullptr) {
    RequestPayload payload;
    if (!value) return payload;
    // What the reading keeps (commit messages, the push's fields) is at most the text's length, and
    // so is the copy of a text that is kept. The document of the lenient reader counts as it grows.
    if (allowance && !allowance->take(value->size() * (keep_text ? 3 : 1))) {
        payload.over_budget = true;
        return payload;
    }
    try {
        // The readers repair their text in place, so a text that is kept is read from a copy.
        if (keep_text) {
            payload.text = std::move(value);
            payload.read = read_in_shape(*payload.text, shape, allowance);
        } else {
            payload.read = read_in_shape(std::move(*value), shape, allowance);
        }
    } catch (const PayloadOverBudget&) {
        payload = RequestPayload{.over_budget = true};
    }
    return payload;
}

}  // namespace

PayloadCarrier payload_carrier(std::string_view method, std::string_view content_type) {
    if (method != "POST") return PayloadCarrier::query;
    const std::string_view media = trimmed(content_type.substr(0, content_type.find(';')));
    if (boost::beast::iequals(media, "application/json")) return PayloadCarrier::json_body;
    if (boost::beast::iequals(media, "application/x-www-form-urlencoded")) return PayloadCarrier::form_body;
    return PayloadCarrier::other_body;
}

RequestPayload read_request_payload(DeliveredPayload delivered, MemoryAllowance* allowance) {
    std::optional<std::string> value;
    switch (delivered.carrier) {
        case PayloadCarrier::query:
            return read_value(payload_value_from_query(delivered.query), PayloadShape::gitea, delivered.keep_text);
        case PayloadCarrier::json_body:
            if (!delivered.body.empty()) value = std::move(delivered.body);
            break;
        case PayloadCarrier::form_body:
            // The field is decoded from the body, at most as long as it; a body kept for a
            // signature was handed over as a copy.
            if (allowance && !allowance->take(delivered.body.size() * (delivered.keep_text ? 2 : 1)))
                return RequestPayload{.over_budget = true};
            value = payload_value_from_query(delivered.body);
            break;
        case PayloadCarrier::other_body: break;
    }
    return read_value(std::move(value), delivered.sender, delivered.keep_text, allowance);
}

}  // namespace jobhook
