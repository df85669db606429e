/*
 * Builds the announcement texts for a job's start, failure and success. The status line comes
 * first, and the failure and success texts add the job output unchanged after a line feed.
 */
#include "notifier.hpp"

namespace jobhook {

void send_tg_message(std::string_view, std::string_view, std::int64_t) {}

std::string start_announcement(std::string_view job_name) {
    return "🍥 JOB " + std::string(job_name) + " started";
}

std::string failure_announcement(std::string_view job_name, std::string_view job_output) {
    return "❌ JOB " + std::string(job_name) + " failed\n" + std::string(job_output);
}

std::string success_announcement(std::string_view job_name, std::string_view job_output) {
    return "✅ JOB " + std::string(job_name) + " succeeded\n" + std::string(job_output);
}

}  // namespace jobhook
