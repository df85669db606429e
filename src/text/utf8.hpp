#pragma once
// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>

namespace jobhook {

struct Utf8Character {
    char32_t code_point;
    std::size_t length;  // 0: the text does not start with a valid UTF-8 sequence
};

// The character at the start of a non-empty text.
Utf8Character decode_utf8(std::string_view text);

// Appends the text to out with every byte that is not part of a valid UTF-8 sequence replaced by
// U+FFFD, one replacement per byte.
void append_valid_utf8(std::string& out, std::string_view text);
std::string valid_utf8(std::string_view text);

// The longest start of the text that holds at most `count` characters and `max_bytes` bytes and
// ends on a character boundary. A byte that is not valid UTF-8 counts as one character.
std::string_view first_characters(std::string_view text, std::size_t count, std::size_t max_bytes = -1);

// The text as it is when it has at most `max_bytes` bytes; else its start, cut on a character
// boundary, and "…" (U+2026), together at most `max_bytes` bytes (at least 3).
std::string cut_with_mark(std::string_view text, std::size_t max_bytes);

}  // namespace jobhook
