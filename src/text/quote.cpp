#include "text/quote.hpp"

#include <cstdint>

#include "text/printable.hpp"

namespace jobhook {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;  // 0: the first byte does not start a valid UTF-8 sequence
};

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Decoded decode_utf8(std::string_view text) {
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

void append_hex(std::string& out, char prefix, std::uint32_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void append_escaped(std::string& out, char32_t cp) {
    switch (cp) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
    }
    if (cp < 0x20 || cp == 0x7F) append_hex(out, 'x', cp, 2);
    else if (cp <= 0xFFFF) append_hex(out, 'u', cp, 4);
    else append_hex(out, 'U', cp, 8);
}

}  // namespace

std::string quote_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    while (!bytes.empty()) {
        Decoded decoded = decode_utf8(bytes);
        if (decoded.length == 0) {
            append_hex(out, 'x', static_cast<unsigned char>(bytes.front()), 2);
            bytes.remove_prefix(1);
            continue;
        }
        char32_t cp = decoded.code_point;
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (is_printable(cp)) {
            out.append(bytes.substr(0, decoded.length));
        } else {
            append_escaped(out, cp);
        }
        bytes.remove_prefix(decoded.length);
    }
    out += '"';
    return out;
}

}  // namespace jobhook
