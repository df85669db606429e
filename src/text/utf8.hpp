#pragma once
// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <string_view>

namespace jobhook {

struct Utf8Character {
    char32_t code_point;
    std::size_t length;  // 0: the text does not start with a valid UTF-8 sequence
};

// The character at the start of a non-empty text.
Utf8Character decode_utf8(std::string_view text);

}  // namespace jobhook
