/*
 * Runs whole answer texts through confirms_bot_token and compares the verdicts. A token is
 * confirmed when the text is one JSON object whose ok is the boolean true and whose result is an
 * object. Fields the check knows may be missing, but one of the wrong type spoils the answer even
 * beside a good result; fields it does not know are ignored.
 */
#include <gtest/gtest.h>

#include "notify/bot_api_answer.hpp"

namespace jobhook {
namespace {

TEST(BotApiAnswer, GetMeConfirmsTheTokenOnlyWithAUserResult) {
    // An empty result object is enough, whereas an id of 1.5 or an error_code given as text
    // refuses the answer although ok is true.
    struct Case {
        const char* answer;
        bool confirms;
    } cases[] = {
        {R"({"ok":true,"result":{"id":123,"is_bot":true,"first_name":"jobs","username":"jobs_bot"}})", true},
        {R"({"ok":true,"result":{}})", true},
        {R"({"ok":true,"result":{"id":1,"extra":[1,{"x":null}],"can_join_groups":null}})", true},
        {R"({"ok":true,"result":{"id":1},"description":"fine","parameters":{}})", true},
        {R"({"ok":false,"error_code":401,"description":"Unauthorized"})", false},
        {R"({"ok":false,"result":{"id":1}})", false},
        {R"({"result":{"id":1}})", false},                    // no ok
        {R"({"ok":"true","result":{"id":1}})", false},
        {R"({"ok":1,"result":{"id":1}})", false},
        {R"({"ok":true})", false},                            // no result
        {R"({"ok":true,"result":null})", false},
        {R"({"ok":true,"result":true})", false},
        {R"({"ok":true,"result":[{"id":1}]})", false},
        {R"({"ok":true,"result":{"id":"123"}})", false},
        {R"({"ok":true,"result":{"id":1.5}})", false},
        {R"({"ok":true,"result":{"is_bot":"yes"}})", false},
        {R"({"ok":true,"result":{"first_name":7}})", false},
        {R"({"ok":true,"result":{"id":1},"error_code":"401"})", false},
        {R"({"ok":true,"result":{"id":1},"description":5})", false},
        {R"({"ok":true,"result":{"id":1}} trailing)", false},
        {R"([{"ok":true}])", false},
        {"", false},
        {"<html>Bad Gateway</html>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(confirms_bot_token(c.answer), c.confirms) << c.answer;
}

}  // namespace
}  // namespace jobhook
