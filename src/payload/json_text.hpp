#pragma once
// Repairs of JSON text that the JSON reader would otherwise refuse: the payload's strings take
// U+FFFD for whatever is not a valid character.
#include <string>
#include <string_view>

namespace jobhook {

// Appends the text to out with every byte that is not part of a valid UTF-8 sequence replaced by
// U+FFFD, one replacement per byte. Valid means no overlong forms, no encoded surrogates and
// nothing above U+10FFFF.
void append_valid_utf8(std::string& out, std::string_view text);

// Rewrites, in place, every "\uXXXX" escape inside a JSON string that names a surrogate without its
// partner (a high surrogate not followed by an escaped low one, or a low one on its own) as
// "\uFFFD". The rewrite keeps the length, and leaves everything outside strings alone.
void replace_unpaired_surrogate_escapes(std::string& json);

}  // namespace jobhook
