#pragma once
// Which characters the access line shows as they are and which it escapes.
namespace jobhook {

// Letters, marks, numbers, punctuation, symbols and the ASCII space; everything else (controls,
// format characters, other spaces, unassigned and private-use code points) is not printable.
bool is_printable(char32_t code_point);

}  // namespace jobhook
