/*
 * Feeds split_command_line a table of lines and compares the words it returns. Only the space
 * character cuts: tabs, newlines, quotes, pipes and variables stay in the words as plain bytes. A
 * line with n spaces gives n + 1 words, so "echo  x" has an empty word in its middle.
 */
#include "runner/command_words.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLine, CutsAtEverySingleSpaceOnly) {
    const struct {
        std::string_view line;
        Words words;
    } cases[] = {
        {"ls -l /tmp", {"ls", "-l", "/tmp"}},
        {"echo  x", {"echo", "", "x"}},
        {"echo x ", {"echo", "x", ""}},
        {" echo", {"", "echo"}},
        {"", {""}},
        {" ", {"", ""}},
        {"echo\tx", {"echo\tx"}},
        {"echo a|wc -l", {"echo", "a|wc", "-l"}},
        {"A=1 env", {"A=1", "env"}},
        {"echo \"a b\" 'c' $HOME *", {"echo", "\"a", "b\"", "'c'", "$HOME", "*"}},
        {"echo\nx", {"echo\nx"}},
        {"echo \xC2\xA0", {"echo", "\xC2\xA0"}},
    };
    // The brackets make leading and trailing spaces visible when a case fails.
    for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.words) << "line: [" << c.line << "]";
}

}  // namespace
}  // namespace jobhook
