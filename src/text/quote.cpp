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

}  // namespace

std::string quote_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    while (!bytes.empty()) {
        Utf8Character decoded = decode_utf8(bytes);
        if (decoded.length == 0) {
            append_hex_escape(out, 'x', static_cast<unsigned char>(bytes.front()), 2);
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

std::string without_terminal_controls(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        Utf8Character decoded = decode_utf8(bytes);
        if (decoded.length == 0) {
            append_hex_escape(out, 'x', static_cast<unsigned char>(bytes.front()), 2);
            bytes.remove_prefix(1);
            continue;
        }
        const char32_t cp = decoded.code_point;
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        if (control && cp != '\n' && cp != '\t') append_escaped(out, cp);
        else out.append(bytes.substr(0, decoded.length));
        bytes.remove_prefix(decoded.length);
    }
    return out;
}

std::string printable_or_quoted(std::string_view bytes) {
    for (std::string_view rest = bytes; !rest.empty();) {
        Utf8Character decoded = decode_utf8(rest);
        if (decoded.length == 0 || !is_printable(decoded.code_point)) return quote_text(bytes);
        rest.remove_prefix(decoded.length);
    }
    return std::string(bytes);
}

}  // namespace jobhook
