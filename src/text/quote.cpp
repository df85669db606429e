/*
 * Makes outside text fit for a log line. append_characters walks the bytes one character at a
 * time, writes undecodable bytes as hex itself and passes the rest to a callback, which is where
 * quote_text and without_terminal_controls differ. printable_or_quoted scans the text first and
 * falls back to quote_text at the first character that needs it.
 */
#include "text/quote.hpp"

#include <cstdint>

#include "text/hex.hpp"
#include "text/printable.hpp"
#include "text/utf8.hpp"

namespace jobhook {

namespace {

void append_hex_escape(std::string& out, char prefix, std::uint32_t value, int digits) {
    out += '\\';
    out += prefix;
    ::jobhook::append_hex(out, value, digits);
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
    if (cp < 0x20 || cp == 0x7F) append_hex_escape(out, 'x', cp, 2);
    else if (cp <= 0xFFFF) append_hex_escape(out, 'u', cp, 4);
    else append_hex_escape(out, 'U', cp, 8);
}

// Writes each character of the bytes with `write` (the character's code point and its bytes), and
// each byte that is not valid UTF-8 as \xHH.
template <class Write>
void append_characters(std::string& out, std::string_view bytes, Write write) {
    while (!bytes.empty()) {
        Utf8Character decoded = decode_utf8(bytes);
        if (decoded.length == 0) {
            append_hex_escape(out, 'x', static_cast<unsigned char>(bytes.front()), 2);
            // Dropping one byte, not the rest of a broken sequence, lets decoding resume at the
            // very next byte and keeps the loop moving.
            bytes.remove_prefix(1);
            continue;
        }
        write(decoded.code_point, bytes.substr(0, decoded.length));
        bytes.remove_prefix(decoded.length);
    }
}

}  // namespace

std::string quote_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    append_characters(out, bytes, [&](char32_t cp, std::string_view raw) {
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (is_printable(cp)) {
            out.append(raw);
        } else {
            append_escaped(out, cp);
        }
    });
    out += '"';
    return out;
}

std::string without_terminal_controls(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_characters(out, bytes, [&](char32_t cp, std::string_view raw) {
        // C1 controls are tested by code point, so U+0085 is caught while the byte 0x85 inside
        // another valid character passes.
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        if (control && cp != '\n' && cp != '\t') append_escaped(out, cp);
        else out.append(raw);
    });
    return out;
}

std::string printable_or_quoted(std::string_view bytes) {
    for (std::string_view rest = bytes; !rest.empty();) {
        Utf8Character decoded = decode_utf8(rest);
        // A double quote or backslash counts as printable punctuation, so a text that holds one
        // but nothing odd is returned unquoted.
        if (decoded.length == 0 || !is_printable(decoded.code_point)) return quote_text(bytes);
        rest.remove_prefix(decoded.length);
    }
    return std::string(bytes);
}

}  // namespace jobhook
