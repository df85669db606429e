#include "payload/payload.hpp"

#include "log/logger.hpp"
#include "payload/payload_reader.hpp"
#include "payload/query.hpp"

namespace jobhook {

std::optional<PushPayload> ExtractPayload(const Request& request) {
    std::optional<std::string> value = payload_value_from_query(request.raw_query);
    if (!value) return std::nullopt;
    auto payload = read_push_payload(std::move(*value));
    if (!payload) {
        log_record({"Error parsing payload", payload.error()});
        return std::nullopt;
    }
    return std::move(*payload);
}

}  // namespace jobhook
