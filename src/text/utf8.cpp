#include "text/utf8.hpp"

namespace jobhook {

namespace {

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

}  // namespace

Utf8Character decode_utf8(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(0);
    if (first < 0x80) return {first, 1};
    if (first >= 0xC2 && first <= 0xDF) {
        if (text.size() >= 2 && is_continuation(byte(1)))
            return {static_cast<char32_t>((first & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
        return {0, 0};
    }
    if (first >= 0xE0 && first <= 0xEF) {
        unsigned char low = first == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = first == 0xED ? 0x9F : 0xBF;
        if (text.size() >= 3 && is_continuation(byte(1), low, high) && is_continuation(byte(2)))
            return {static_cast<char32_t>((first & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)), 3};
        return {0, 0};
    }
    if (first >= 0xF0 && first <= 0xF4) {
        unsigned char low = first == 0xF0 ? 0x90 : 0x80;
        unsigned char high = first == 0xF4 ? 0x8F : 0xBF;
        if (text.size() >= 4 && is_continuation(byte(1), low, high) && is_continuation(byte(2)) &&
            is_continuation(byte(3)))
            return {static_cast<char32_t>((first & 0x07) << 18 | (byte(1) & 0x3F) << 12 |
                                          (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F)),
                    4};
        return {0, 0};
    }
    return {0, 0};
}

}  // namespace jobhook
