/*
 * Checks three ways of showing text that may hold control characters or broken UTF-8. quote_text
 * always adds quotes and escapes, printable_or_quoted gives that form only when something is
 * unprintable, and without_terminal_controls escapes in place without adding quotes. Each test
 * walks a table of inputs and exact expected outputs.
 */
#include "text/quote.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(QuoteText, EscapesWhatCouldBreakTheLineAndKeepsPrintableText) {
    const struct {
        // A view built from a plain literal ends at the first NUL, so the NUL case passes its
        // length, 5, to keep that byte in the input.
        std::string_view input;
        std::string_view quoted;
    } cases[] = {
        {"/deploy", R"("/deploy")"},
        {"", R"("")"},
        {"/a b", R"("/a b")"},
        {"/say\"hi\"", R"("/say\"hi\"")"},
        {"/back\\slash", R"("/back\\slash")"},
        {"/x\ny\tz\r", R"("/x\ny\tz\r")"},
        {"\a\b\f\v", R"("\a\b\f\v")"},
        {std::string_view("/nul\0", 5), R"("/nul\x00")"},
        {"\x1b[31m", R"("\x1b[31m")"},
        {"\x7f", R"("\x7f")"},
        {"/d\xC3\xA9ploy", "\"/d\xC3\xA9ploy\""},                   // é
        {"/\xE6\x97\xA5\xE6\x9C\xAC", "\"/\xE6\x97\xA5\xE6\x9C\xAC\""},  // CJK letters
        {"/\xF0\x9F\x98\x80", "\"/\xF0\x9F\x98\x80\""},             // emoji (a symbol)
        {"/\xEF\xBF\xBD", "\"/\xEF\xBF\xBD\""},                     // U+FFFD as such is printable
        {"/\xC2\xA0", R"("/\u00a0")"},                             // no-break space
        {"/\xC2\xAD", R"("/\u00ad")"},                             // soft hyphen (format)
        {"/\xE2\x80\x8B", R"("/\u200b")"},                         // zero width space
        {"/\xE2\x80\xA8", R"("/\u2028")"},                         // line separator
        {"/\xE3\x80\x80", R"("/\u3000")"},                         // ideographic space
        {"/\xEE\x80\x80", R"("/\ue000")"},                         // private use
        {"/\xC2\x85", R"("/\u0085")"},                             // C1 control
        {"/\xF3\xB0\x80\x80", R"("/\U000f0000")"},                 // private use, plane 15
        {"/\xFF", R"("/\xff")"},
        {"/\xC0\xAF", R"("/\xc0\xaf")"},                           // overlong "/"
        {"/\xED\xA0\x80", R"("/\xed\xa0\x80")"},                   // surrogate
        {"/\xE2\x82", R"("/\xe2\x82")"},                           // cut short
        {"/\xF4\x90\x80\x80", R"("/\xf4\x90\x80\x80")"},           // above U+10FFFF
        {"/\x80z", R"("/\x80z")"},                                 // stray continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(quote_text(c.input), c.quoted) << c.quoted;
}

// Quotes and backslashes alone don't trigger quoting, but once another character does, they are
// escaped too: a, quote, ESC becomes "a\"\x1b" with the outer quotes included.
TEST(PrintableOrQuoted, QuotesOnlyTextThatHoldsSomethingUnprintable) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/deploy", "/deploy"},
        {"/d\xC3\xA9ploy \"x\" \\", "/d\xC3\xA9ploy \"x\" \\"},  // printable as it is, quotes and all
        {"", ""},
        {"a\nb", "\"a\\nb\""},
        {"a\"\x1b", "\"a\\\"\\x1b\""},
        {"\xFF", "\"\\xff\""},
        {"zero\u200Bwidth", "\"zero\\u200bwidth\""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(printable_or_quoted(text), shown) << text;
}

}  // namespace
}  // namespace jobhook

namespace jobhook {
namespace {

// Newline and tab stay, but a carriage return is escaped. Backslashes aren't doubled, so a real
// ESC and the typed text \x1b come out alike and the result can't be turned back into its input.
TEST(WithoutTerminalControls, EscapesControlsButKeepsLinesAndTabs) {
    // Some literals are split because a hex escape takes every hex digit that follows: unsplit,
    // "\x9B2J" would be read as the single escape \x9B2.
    const struct {
        std::string_view input;
        std::string_view shown;
    } cases[] = {
        {"fix: the build\n\nlonger text\twith a tab", "fix: the build\n\nlonger text\twith a tab"},
        {"\x1b]0;pwned\a\x1b[2J", R"(\x1b]0;pwned\a\x1b[2J)"},
        {"over\rwrite", R"(over\rwrite)"},
        {std::string_view("nul\0", 4), R"(nul\x00)"},
        {"del\x7f", R"(del\x7f)"},
        {"csi\xC2\x9B" "2J", R"(csi\u009b2J)"},             // C1 control
        {"bad\xFF" "byte", R"(bad\xffbyte)"},                // not UTF-8
        {"d\xC3\xA9j\xC3\xA0 \"q\" \\", "d\xC3\xA9j\xC3\xA0 \"q\" \\"},  // printable text as it is
        {"\xE2\x80\xAE" "rtl", "\xE2\x80\xAE" "rtl"},        // not a terminal control
    };
    for (const auto& c : cases) EXPECT_EQ(without_terminal_controls(c.input), c.shown) << c.input;
}

}  // namespace
}  // namespace jobhook
