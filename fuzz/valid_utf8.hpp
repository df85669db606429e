#pragma once
// Strict UTF-8 for the fuzz targets' checks: no overlong forms, no surrogates, nothing above
// U+10FFFF. Written apart from the service's own decoder so that it checks it.
#include <cstddef>
#include <string_view>

namespace jobhook::fuzz {

// The length of the UTF-8 sequence at the front of a non-empty text, or 0 when it is not one.
inline std::size_t utf8_length(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto in = [](unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; };
    unsigned char first = byte(0);
    if (first < 0x80) return 1;
    if (in(first, 0xC2, 0xDF)) return text.size() >= 2 && in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(first, 0xE0, 0xEF)) {
        unsigned char low = first == 0xE0 ? 0xA0 : 0x80, high = first == 0xED ? 0x9F : 0xBF;
        return text.size() >= 3 && in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(first, 0xF0, 0xF4)) {
        unsigned char low = first == 0xF0 ? 0x90 : 0x80, high = first == 0xF4 ? 0x8F : 0xBF;
        return text.size() >= 4 && in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

inline bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = utf8_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace jobhook::fuzz
