/*
 * Decodes UTF-8 strictly and builds the repairing and cutting helpers on that one decoder.
 * decode_utf8 reports length 0 for a bad sequence; append_valid_utf8 and first_characters turn
 * that into a step of one byte, so their loops move on through broken input. decode_utf8 reads the
 * first byte without a check, so its callers must not pass an empty text.
 */
#include "text/utf8.hpp"

#include <algorithm>

namespace jobhook {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kCutMark = "\xE2\x80\xA6";      // U+2026, "…"

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

}  // namespace

Utf8Character decode_utf8(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(0);
    if (first < 0x80) return {first, 1};
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which have a
    // one-byte form.
    if (first >= 0xC2 && first <= 0xDF) {
        if (text.size() >= 2 && is_continuation(byte(1)))
            return {static_cast<char32_t>((first & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
        return {0, 0};
    }
    if (first >= 0xE0 && first <= 0xEF) {
        // The range of the second byte carries the strictness: after 0xE0 a lower one would be
        // overlong (below U+0800), and after 0xED a higher one would be a surrogate (U+D800 to
        // U+DFFF).
        unsigned char low = first == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = first == 0xED ? 0x9F : 0xBF;
        if (text.size() >= 3 && is_continuation(byte(1), low, high) && is_continuation(byte(2)))
            return {static_cast<char32_t>((first & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)), 3};
        return {0, 0};
    }
    if (first >= 0xF0 && first <= 0xF4) {
        // The same for four bytes: 0xF0 needs 0x90 or more to reach U+10000, and 0xF4 stops at
        // 0x8F, which ends at U+10FFFF.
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

void append_valid_utf8(std::string& out, std::string_view text) {
    while (!text.empty()) {
        // The longest valid run goes in one piece.
        std::size_t run = 0;
        while (run < text.size()) {
            std::size_t length = decode_utf8(text.substr(run)).length;
            if (length == 0) break;
            run += length;
        }
        out.append(text.substr(0, run));
        text.remove_prefix(run);
        if (!text.empty()) {
            out += kReplacement;
            text.remove_prefix(1);
        }
    }
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_valid_utf8(out, text);
    return out;
}

std::string_view first_characters(std::string_view text, std::size_t count, std::size_t max_bytes) {
    std::size_t end = 0;
    for (; count > 0 && end < text.size(); --count) {
        const std::size_t length = std::max<std::size_t>(decode_utf8(text.substr(end)).length, 1);
        if (end + length > max_bytes) break;
        end += length;
    }
    return text.substr(0, end);
}

std::string cut_with_mark(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // The three bytes of the mark are reserved first: with max_bytes 10, at most 7 bytes of text
    // remain. min keeps the unsigned subtraction from wrapping.
    std::string cut(first_characters(text, text.size(), max_bytes - std::min(max_bytes, kCutMark.size())));
    return cut += kCutMark;
}

}  // namespace jobhook
