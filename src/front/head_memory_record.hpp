#pragma once
// The record of a request head refused because unfinished heads hold all they may.
#include <cstdint>

namespace jobhook {

// Logs "Refused a request head: unfinished heads hold 256 MiB", with the configured figure; at
// most once a minute, as a flood of such heads would otherwise flood the log too.
void record_head_memory_refusal(std::int64_t head_memory_mib);

}  // namespace jobhook
