/*
 * Checks the text report made from a command line, its exit code and its two output streams. The
 * report is built inside the buffer that already holds the standard output, so the buffer must be
 * filled before build_command_report runs. The tests fix the section layout, then the removal of
 * trailing white space that both streams go through, first alone and then as part of a report.
 */
#include "runner/command_report.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

std::string report(std::string_view output, long exit_code, std::string_view error_text,
                   std::string_view command = "prog a") {
    // The buffer starts with the raw output and ends as the whole report, with the command and
    // exit code placed in front.
    ByteBuffer buffer(output);
    build_command_report(buffer, command, exit_code, error_text);
    return std::string(buffer.view());
}

// A section with text has a space after its colon and exactly one final line feed; an empty one
// ends at the colon. ERR appears only when the exit code is not 0 and the error stream is not
// empty: a lone line feed gives a bare "ERR:", while no bytes give no section.
TEST(CommandReport, LaysOutTheSections) {
    const struct {
        const char* what;
        std::string_view output;
        long exit_code;
        std::string_view error_text;
        std::string_view expected;
    } cases[] = {
        {"no output", "", 0, "", "Command: prog a\nExit code: 0\nOUT:\n"},
        {"blank lines only", "\n\n  \r\n", 0, "", "Command: prog a\nExit code: 0\nOUT:\n"},
        {"one line", "hello\n", 0, "", "Command: prog a\nExit code: 0\nOUT: \nhello\n"},
        {"no final line feed", "hello", 0, "", "Command: prog a\nExit code: 0\nOUT: \nhello\n"},
        {"trailing mix", "hello \t\r\n\n\v\f", 0, "", "Command: prog a\nExit code: 0\nOUT: \nhello\n"},
        {"leading and inner blanks kept", "\n  a  \n\nb\n", 0, "",
         "Command: prog a\nExit code: 0\nOUT: \n\n  a  \n\nb\n"},
        {"stderr of a success never shown", "x", 0, "warning\n", "Command: prog a\nExit code: 0\nOUT: \nx\n"},
        {"exit 1 without error text", "", 1, "", "Command: prog a\nExit code: 1\nOUT:\n"},
        {"exit 2 with only a line feed on stderr", "", 2, "\n", "Command: prog a\nExit code: 2\nOUT:\nERR:\n"},
        {"failure with both streams", "partial\n", 3, "boom\n\n",
         "Command: prog a\nExit code: 3\nOUT: \npartial\nERR: \nboom\n"},
        {"signal", "", -1, "killed  \n", "Command: prog a\nExit code: -1\nOUT:\nERR: \nkilled\n"},
        {"exit 255", "", 255, "e", "Command: prog a\nExit code: 255\nOUT:\nERR: \ne\n"},
        {"percent signs are data", "100%s %d\n", 0, "", "Command: prog a\nExit code: 0\nOUT: \n100%s %d\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(report(c.output, c.exit_code, c.error_text), c.expected) << c.what;
}

TEST(CommandReport, KeepsTheCommandLineUnchanged) {
    // The command is neither trimmed nor checked for UTF-8, so its leading blank shows as a second
    // space after the colon.
    EXPECT_EQ(report("", 0, "", " a\tb  \xFF"), "Command:  a\tb  \xFF\nExit code: 0\nOUT:\n");
}

// Removal works back from the end by whole characters and stops at the first that is not white
// space or not valid UTF-8. The overlong forms C0 A0 and E0 80 A0 would come out as U+0020 if only
// their bits were combined, yet they must be kept.
TEST(TrailingSpace, RemovesUnicodeWhiteSpaceDecodedFromTheEnd) {
    const struct {
        const char* what;
        std::string_view text;
        std::string_view kept;
    } cases[] = {
        {"ascii", "a \t\n\v\f\r", "a"},
        {"next line U+0085", "a\xC2\x85", "a"},
        {"no-break space U+00A0", "a\xC2\xA0", "a"},
        {"ogham space mark U+1680", "a\xE1\x9A\x80", "a"},
        {"en quad U+2000", "a\xE2\x80\x80", "a"},
        {"hair space U+200A", "a\xE2\x80\x8A", "a"},
        {"line and paragraph separators", "a\xE2\x80\xA8\xE2\x80\xA9", "a"},
        {"narrow no-break space U+202F", "a\xE2\x80\xAF", "a"},
        {"medium mathematical space U+205F", "a\xE2\x81\x9F", "a"},
        {"ideographic space U+3000", "a\xE3\x80\x80\n", "a"},
        {"mixed run", "a \xC2\xA0\n\xE3\x80\x80 \xE2\x80\x83", "a"},
        {"all white space", " \xC2\xA0\n", ""},
        {"zero width space U+200B is not white space", "a\xE2\x80\x8B", "a\xE2\x80\x8B"},
        {"U+00A1 is not white space", "a\xC2\xA1", "a\xC2\xA1"},
        {"invalid byte kept", "a\xFF\n", "a\xFF"},
        {"lone continuation byte kept", "a\xA0", "a\xA0"},
        {"cut no-break space kept", "a\xC2", "a\xC2"},
        {"overlong space C0 A0 kept", "a\xC0\xA0", "a\xC0\xA0"},
        {"overlong space E0 80 A0 kept", "a\xE0\x80\xA0", "a\xE0\x80\xA0"},
        {"continuation without its lead kept", "a\x80\x80", "a\x80\x80"},
        {"invalid byte stops the removal", " \xFF ", " \xFF"},
        {"multi-byte letter before blank", "\xC3\xA9 ", "\xC3\xA9"},
    };
    // The function returns a count of bytes, not characters: "a\xC2\x85" has three bytes and gives
    // 1.
    for (const auto& c : cases)
        EXPECT_EQ(std::string_view(c.text).substr(0, size_without_trailing_space(c.text)), c.kept) << c.what;
}

TEST(CommandReport, OutputSectionEndsAtAByteThatIsNotUtf8) {
    // E3 80 80 is the ideographic space and goes; without its last byte, as in the next case, it
    // is no character and stays.
    EXPECT_EQ(report("x\xE3\x80\x80", 0, ""), "Command: prog a\nExit code: 0\nOUT: \nx\n");
    EXPECT_EQ(report("x\xE3\x80", 0, ""), "Command: prog a\nExit code: 0\nOUT: \nx\xE3\x80\n");
}

}  // namespace
}  // namespace jobhook
