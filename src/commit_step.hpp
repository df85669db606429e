#pragma once
// The commit step, first step of every job run: logs and announces the messages of the pushed
// commits when the request carries a push payload.
#include "front/request.hpp"
#include "config/config.hpp"

namespace jobhook {

// Reads the payload; when one came, logs "Commits:\n\n" followed by its commit list and announces
// "🍥 Commits:\n\n" followed by the same. A payload that cannot be read and an announcement that
// fails change nothing for the caller.
void commit_step(const Request& request, const Config& config);

}  // namespace jobhook
