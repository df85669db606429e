#pragma once
// Reading the Bot API's answers.
#include <string_view>

namespace jobhook {

// Whether a getMe answer confirms the bot token: a JSON object of the Bot API's response form
// (`ok` a boolean; `description` a string, `error_code` an integer and `parameters` an object where
// present) whose `ok` is true and whose `result` is a User object (its known fields, where present
// and not null, of the Bot API's types).
bool confirms_bot_token(std::string_view get_me_answer);

// Whether an answer says the call was done: a JSON object whose `ok` is true. Anything else, a
// refusal ("ok": false) or no JSON at all, says it was not.
bool answer_is_ok(std::string_view answer);

}  // namespace jobhook
