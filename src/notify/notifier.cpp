/*
 * Builds announcement texts and delivers them through the Bot API. A delivery is two calls in
 * order, getMe and then sendMessage, and the second is made only if the first confirms the token.
 * A failure at either step adds one to the failed announcements and is not passed to the caller.
 */
#include "notify/notifier.hpp"

#include <initializer_list>

#include "notify/bot_api_answer.hpp"
#include "notify/bot_api_client.hpp"
#include "notify/bot_message.hpp"
#include "metrics/service_metrics.hpp"

namespace jobhook {

namespace {

// One allocation, so that a large job output is copied once.
std::string concatenated(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    for (std::string_view part : parts) text += part;
    return text;
}

}  // namespace

void send_tg_message(std::string_view message, std::string_view bot_token, std::int64_t channel) {
    // Announcing is switched off here, so this doesn't count as a failure.
    if (bot_token.empty() || channel == 0) return;
    // One client serves both calls, so sendMessage can reuse the connection that getMe opened.
    BotApiClient client(bot_token);
    auto me = client.call("getMe", "");
    if (!me || !confirms_bot_token(*me)) return count_failed_announcement();
    // Whatever the answer says, the delivery is over; it is only counted when it failed.
    auto sent = client.call("sendMessage", send_message_form(channel, message));
    // The client returns the body whatever the HTTP status, so a refusal shows only in the answer
    // itself.
    if (!sent || !answer_is_ok(*sent)) count_failed_announcement();
}

std::string start_announcement(std::string_view job_name) {
    return concatenated({"🍥 JOB ", job_name, " started"});
}

std::string failure_announcement(std::string_view job_name, std::string_view job_output) {
    return concatenated({"❌ JOB ", job_name, " failed\n", job_output});
}

std::string cancelled_announcement(std::string_view job_name, std::string_view job_output) {
    return concatenated({"⛔ JOB ", job_name, " cancelled\n", job_output});
}

std::string success_announcement(std::string_view job_name, std::string_view job_output) {
    return concatenated({"✅ JOB ", job_name, " succeeded\n", job_output});
}

}  // namespace jobhook
