#include "payload/json_text.hpp"

#include <cstdint>

namespace jobhook {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at the start of text, or 0 when it does not start with one.
std::size_t valid_sequence_length(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead == 0xED) length = 3, high = 0x9F;  // no encoded surrogates
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead == 0xF4) length = 4, high = 0x8F;  // nothing above U+10FFFF
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else return 0;
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at json[at], or -1 when there is none.
long escaped_unit(const std::string& json, std::size_t at) {
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = hex_value(json[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void append_valid_utf8(std::string& out, std::string_view text) {
    while (!text.empty()) {
        // The longest valid run goes in one piece.
        std::size_t run = 0;
        while (run < text.size()) {
            std::size_t length = valid_sequence_length(text.substr(run));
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

void replace_unpaired_surrogate_escapes(std::string& json) {
    // Only the escapes matter, so the scan jumps from backslash to backslash. Outside strings a
    // backslash is a syntax fault the reader reports at the same offset, rewritten or not.
    std::size_t i = json.find('\\');
    while (i != std::string::npos) {
        long unit = escaped_unit(json, i);
        std::size_t next = i + 2;  // another escape; a malformed one is left for the reader to refuse
        if (unit >= 0) {
            next = i + 6;
            if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(json, i + 6))) next = i + 12;
            else if (is_high_surrogate(unit) || is_low_surrogate(unit)) json.replace(i + 2, 4, "FFFD");
        }
        i = next < json.size() ? json.find('\\', next) : std::string::npos;
    }
}

}  // namespace jobhook
