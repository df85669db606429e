/*
 * Fixes, byte for byte, the path of an announcement to the bot: its text is composed, put inside a
 * code fence with escapes, and then form-encoded as one field of the request. The order matters,
 * since the fence and its backslashes must themselves be percent-encoded.
 */
#include <gtest/gtest.h>

#include <string>

#include "notify/bot_message.hpp"
#include "notify/form_encoding.hpp"
#include "notify/notifier.hpp"

namespace jobhook {
namespace {

TEST(FormEncoding, SortsFieldsAndEncodesAllButUnreservedCharacters) {
    EXPECT_EQ(form_encode({}), "");
    // Fields come out in key order whatever order they are given in, and an empty value keeps its
    // "=".
    EXPECT_EQ(form_encode({{"b", "2"}, {"a", "1"}, {"c", ""}}), "a=1&b=2&c=");
    // A space becomes "+", so a literal plus has to become %2B to stay distinct.
    EXPECT_EQ(form_encode({{"t", "a b+c"}}), "t=a+b%2Bc");
    EXPECT_EQ(form_encode({{"t", "AZaz09-._~"}}), "t=AZaz09-._~");
    EXPECT_EQ(form_encode({{"t", "&=%/?#*!'()\n\r\t`\\"}}), "t=%26%3D%25%2F%3F%23%2A%21%27%28%29%0A%0D%09%60%5C");
    EXPECT_EQ(form_encode({{"t", "\xE2\x9C\x85\xFF"}}), "t=%E2%9C%85%FF");  // bytes, valid UTF-8 or not
    // The explicit length keeps the bytes after the NUL, where a plain literal would end at "a".
    EXPECT_EQ(form_encode({{"t", std::string_view("a\0b", 3)}}), "t=a%00b");
    EXPECT_EQ(form_encode({{"a b", "x"}}), "a+b=x");
}

// Each character is escaped once: in the row of a backslash and a grave accent, the two become
// four characters, and the backslashes added are not escaped again.
TEST(BotMessage, EscapesGraveAccentsAndBackslashesInsideAFence) {
    struct Case {
        const char* announcement;
        const char* fenced;
    } cases[] = {
        {"", "```\n\n```"},
        {"plain text\n", "```\nplain text\n\n```"},
        {"```code```", "```\n\\`\\`\\`code\\`\\`\\`\n```"},
        {"a\\b", "```\na\\\\b\n```"},
        {"\\`", "```\n\\\\\\`\n```"},
        {"*_[]()~>#+-=|{}.!", "```\n*_[]()~>#+-=|{}.!\n```"},  // nothing else is escaped
    };
    for (const auto& c : cases) EXPECT_EQ(fenced_announcement(c.announcement), c.fenced) << c.announcement;
}

TEST(BotMessage, SendMessageFormHasExactlyTheFourFields) {
    EXPECT_EQ(send_message_form(-1001234567890, "🍥 JOB a b started"),
              "chat_id=-1001234567890&entities=null&parse_mode=MarkdownV2&text=%60%60%60%0A%F0%9F%8D%A5+JOB+a+b+"
              "started%0A%60%60%60");
    // The lone accent is first escaped to a backslash and an accent, then encoded as %5C%60
    // between the two fences.
    EXPECT_EQ(send_message_form(42, "`"), "chat_id=42&entities=null&parse_mode=MarkdownV2&text=%60%60%60%0A%5C%60%0A%60%60%60");
}

TEST(Announcements, TextsCarryTheirPictographs) {
    EXPECT_EQ(start_announcement("deploy"), "\xF0\x9F\x8D\xA5 JOB deploy started");
    EXPECT_EQ(failure_announcement("deploy", "out\n---\n"), "\xE2\x9D\x8C JOB deploy failed\nout\n---\n");
    // The heading's line feed stays even when there is no output.
    EXPECT_EQ(success_announcement("deploy", ""), "\xE2\x9C\x85 JOB deploy succeeded\n");
    const std::string odd_bytes("\0\xFF", 2);
    EXPECT_EQ(success_announcement("a b", odd_bytes), "\xE2\x9C\x85 JOB a b succeeded\n" + odd_bytes);
}

}  // namespace
}  // namespace jobhook
