#pragma once
// Announcements of a job's progress in a Telegram chat, through the Bot API.
#include <cstdint>
#include <string>
#include <string_view>

namespace jobhook {

// Delivers one announcement as a single pre-formatted message: checks the token with getMe, then
// sends sendMessage. Best effort: returns when the delivery has ended, reports and logs nothing.
// Does nothing when bot_token is empty or channel is 0.
void send_tg_message(std::string_view message, std::string_view bot_token, std::int64_t channel);

std::string start_announcement(std::string_view job_name);
std::string failure_announcement(std::string_view job_name, std::string_view job_output);
std::string success_announcement(std::string_view job_name, std::string_view job_output);
std::string cancelled_announcement(std::string_view job_name, std::string_view job_output);

}  // namespace jobhook
