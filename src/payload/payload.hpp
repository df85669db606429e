#pragma once
// The push-payload reader: the commit step's source of commit messages.
#include <optional>

#include "front/request.hpp"
#include "payload/push_payload.hpp"

namespace jobhook {

// The push payload carried in the request's query parameter `payload`, or none: when the parameter
// is missing, malformed or empty (nothing logged), or when its value cannot be read (one log record,
// "Error parsing payload" with the description of the fault).
std::optional<PushPayload> ExtractPayload(const Request& request);

}  // namespace jobhook
