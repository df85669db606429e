#pragma once
// The commit step, first step of every job run: logs and announces the messages of the pushed
// commits when the request carries a push payload.
#include "config/config.hpp"
#include "payload/payload.hpp"

namespace jobhook {

// When a payload came, logs "Commits:\n\n" followed by its commit list and announces
// "🍥 Commits:\n\n" followed by the same. A payload that cannot be read is logged as one record,
// "Error parsing payload" with the description of the fault. Neither that nor an announcement that
// fails changes anything for the caller.
void commit_step(const RequestPayload& payload, const Config& config);

}  // namespace jobhook
