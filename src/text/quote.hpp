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

}  // namespace jobhook
