#pragma once
// What a kept run notes of the request that made it: the client, the push (ref, commit after it,
// pusher) and the caller's delivery id.
#include <cstdint>
#include <string>

#include "http/request.hpp"
#include "payload/payload.hpp"
#include "runs/run_record.hpp"

namespace jobhook {

// The first of X-Gitea-Delivery, X-GitHub-Delivery and X-Gitlab-Event-UUID that the request
// carries, or none.
std::optional<std::string> delivery_id(const Request& request);

RunStart run_start_of(const std::string& job, const Request& request, const RequestPayload& payload,
                      std::int64_t accepted_at);

}  // namespace jobhook
