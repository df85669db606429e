#pragma once
// Repairs of JSON text that the JSON reader would otherwise refuse: the payload's strings take
// U+FFFD for whatever is not a valid character.
#include <string>
#include <string_view>

#include "text/utf8.hpp"  // append_valid_utf8

namespace jobhook {

// Rewrites, in place, every "\uXXXX" escape inside a JSON string that names a surrogate without its
// partner (a high surrogate not followed by an escaped low one, or a low one on its own) as
// "\uFFFD". The rewrite keeps the length, and leaves everything outside strings alone.
void replace_unpaired_surrogate_escapes(std::string& json);

}  // namespace jobhook
