#pragma once
// Quoting of outside text for a log line (request paths in the access line, keys in configuration
// errors), so that no byte of it can break the line or the terminal showing it.
#include <string>
#include <string_view>

namespace jobhook {

// The text in double quotes. A double quote or backslash gets a backslash in front; \a \b \f \n
// \r \t \v stand for those controls; other control bytes and bytes that are not valid UTF-8 become
// \xHH; other characters that are not printable become \uHHHH (\UHHHHHHHH above U+FFFF);
// printable non-ASCII characters stay as they are. Hex digits are lower case.
std::string quote_text(std::string_view bytes);

// The text as it is when every character of it is valid UTF-8 and printable, else quote_text's
// form: ordinary names read as always, and no byte of an odd one reaches the terminal raw.
std::string printable_or_quoted(std::string_view bytes);

// Outside text for a log record of several lines (commit messages): line feeds and tabs stay as
// they are, every other control character (C0, DEL, C1) and every byte that is not valid UTF-8 is
// written as quote_text writes it, so that nothing in it can drive the terminal showing the log.
std::string without_terminal_controls(std::string_view bytes);

}  // namespace jobhook
