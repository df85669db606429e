/*
 * Turns an announcement into the form body of sendMessage, escaping it for a MarkdownV2 code block
 * before the form encoding.
 */
#include "notify/bot_message.hpp"

#include "notify/form_encoding.hpp"

namespace jobhook {

std::string fenced_announcement(std::string_view announcement) {
    std::string text = "```\n";
    // The fences take 8 of the 16 extra bytes; more than 8 escapes make the string grow.
    text.reserve(announcement.size() + 16);
    for (char c : announcement) {
        if (c == '`' || c == '\\') text += '\\';
        text += c;
    }
    text += "\n```";
    return text;
}

std::string send_message_form(std::int64_t chat_id, std::string_view announcement) {
    std::string chat = std::to_string(chat_id);
    std::string text = fenced_announcement(announcement);
    return form_encode({{"chat_id", chat}, {"entities", "null"}, {"parse_mode", "MarkdownV2"}, {"text", text}});
}

}  // namespace jobhook
