#pragma once
// What a kept run notes of the request that made it: the client, the push (ref, commit after it,
// pusher) and the caller's delivery id.
#include <cstdint>
#include <string>

#include "http/request.hpp"
#include "payload/payload.hpp"
#include "runs/run_record.hpp"

namespace jobhook {

// The most bytes a run keeps of each text from its request (ref, commit, pusher, delivery id,
// client); a longer one is cut on a character boundary and ends in "…". Well above what git
// servers send: their branch, tag, user and repository names stay within a few hundred bytes, a
// commit id is 40 or 64 hex digits, a delivery id a 36-character UUID. The pages show a hundred
// runs, and stay small whatever the requests were.
inline constexpr std::size_t kKeptTextMaxBytes = 1024;

// A text of the request as a run keeps it and as it is shown: valid UTF-8, cut as above.
std::string kept_text(std::string_view text);

// The first of X-Gitea-Delivery, X-GitHub-Delivery and X-Gitlab-Event-UUID that the request
// carries, or none; kept as every run text is.
std::optional<std::string> delivery_id(const Request& request);

RunStart run_start_of(const std::string& job, const Request& request, const RequestPayload& payload,
                      std::int64_t accepted_at);

}  // namespace jobhook
