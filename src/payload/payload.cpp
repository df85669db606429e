#include "payload/payload.hpp"

#include "payload/payload_reader.hpp"
#include "payload/query.hpp"

namespace jobhook {

RequestPayload ExtractPayload(std::string_view raw_query, bool keep_text) {
    RequestPayload payload;
    std::optional<std::string> value = payload_value_from_query(raw_query);
    if (!value) return payload;
    // The reader repairs its text in place, so a text that is kept is read from a copy.
    if (keep_text) {
        payload.text = std::move(value);
        payload.read = read_push_payload(*payload.text);
    } else {
        payload.read = read_push_payload(std::move(*value));
    }
    return payload;
}

}  // namespace jobhook
