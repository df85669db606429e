#pragma once
// What a delivery posts to the chat: the announcement as one pre-formatted MarkdownV2 block.
#include <cstdint>
#include <string>
#include <string_view>

namespace jobhook {

// The announcement with a backslash put before every grave accent and every backslash, between an
// opening fence ("```" and a line feed) and a closing one (a line feed and "```"). Nothing else
// changes, so the chat shows the announcement exactly.
std::string fenced_announcement(std::string_view announcement);

// The form body of sendMessage: exactly `chat_id` (decimal), `entities` ("null"), `parse_mode`
// ("MarkdownV2") and `text` (the fenced announcement).
std::string send_message_form(std::int64_t chat_id, std::string_view announcement);

}  // namespace jobhook
