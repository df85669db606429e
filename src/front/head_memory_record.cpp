/*
 * Logs refused request heads through one static RecordRate shared by all calls, so a call that is
 * not due writes nothing.
 */
#include "front/head_memory_record.hpp"

#include <chrono>
#include <string>

#include "log/logger.hpp"
#include "log/record_rate.hpp"

namespace jobhook {

void record_head_memory_refusal(std::int64_t head_memory_mib) {
    static RecordRate rate;
    if (rate.due(std::chrono::steady_clock::now()))
        log_record({"Refused a request head: unfinished heads hold " + std::to_string(head_memory_mib) + " MiB"});
}

}  // namespace jobhook
