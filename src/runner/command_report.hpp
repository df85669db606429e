#pragma once
// The command report of one command line:
//   "Command: <line>\n" "Exit code: <n>\n" then the output section, and for a failed run with a
//   non-empty error text the error section. A section is "OUT: \n" + text less its trailing white
//   space + "\n", or just "OUT:\n" when nothing but white space was captured ("ERR" alike).
#include <cstddef>
#include <string_view>

#include "text/byte_buffer.hpp"

namespace jobhook {

// The length of text without its trailing white space: the characters of Unicode's White_Space
// property, decoded from the end as UTF-8. A byte that is not part of a valid UTF-8 character
// counts as not white space.
std::size_t size_without_trailing_space(std::string_view text);

// Turns buffer, which holds the captured standard output on entry, into the report, in place: the
// output is never copied, only trimmed, moved behind the header and followed by the rest.
// error_text is the captured error text, shown only when exit_code is not 0.
void build_command_report(ByteBuffer& buffer, std::string_view command, long exit_code,
                          std::string_view error_text);

}  // namespace jobhook
