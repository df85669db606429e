// Quoting a request path for the access line: whatever the bytes, the result is valid UTF-8 in
// double quotes without control characters (C0, DEL, C1), from which the bytes can be read back.
// Showing a commit message in the log: valid UTF-8 whose only controls are line feeds and tabs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "text/quote.hpp"
#include "valid_utf8.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::uint32_t> hex(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// The bytes back from the inside of the quotes.
std::optional<std::string> unquote(std::string_view inside) {
    std::string bytes;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] != '\\') {
            if (inside[i] == '"') return std::nullopt;
            bytes += inside[i];
            continue;
        }
        if (++i == inside.size()) return std::nullopt;
        char kind = inside[i];
        std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        if (digits == 0) {
            std::string_view simple = "\"\"\\\\a\ab\bf\fn\nr\rt\tv\v";
            std::size_t at = simple.find(kind);
            if (at == std::string_view::npos || at % 2 != 0) return std::nullopt;
            bytes += simple[at + 1];
            continue;
        }
        if (inside.size() - i - 1 < digits) return std::nullopt;
        auto value = hex(inside.substr(i + 1, digits));
        if (!value) return std::nullopt;
        if (kind == 'x') bytes += static_cast<char>(*value);
        else append_utf8(bytes, *value);
        i += digits;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view path(reinterpret_cast<const char*>(data), size);
    std::string quoted = jobhook::quote_text(path);

    check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    for (std::string_view rest = quoted; !rest.empty();) {
        std::size_t length = jobhook::fuzz::utf8_length(rest);
        check(length != 0);
        auto first = static_cast<unsigned char>(rest[0]);
        check(first >= 0x20 && first != 0x7F);                               // C0 controls, DEL
        check(first != 0xC2 || static_cast<unsigned char>(rest[1]) >= 0xA0);  // C1 controls
        rest.remove_prefix(length);
    }
    auto back = unquote(std::string_view(quoted).substr(1, quoted.size() - 2));
    check(back.has_value() && *back == path);

    // A log text of several lines: valid UTF-8 whose only controls are line feeds and tabs.
    std::string shown = jobhook::without_terminal_controls(path);
    for (std::string_view rest = shown; !rest.empty();) {
        std::size_t length = jobhook::fuzz::utf8_length(rest);
        check(length != 0);
        auto first = static_cast<unsigned char>(rest[0]);
        check((first >= 0x20 && first != 0x7F) || first == '\n' || first == '\t');
        check(first != 0xC2 || static_cast<unsigned char>(rest[1]) >= 0xA0);
        rest.remove_prefix(length);
    }
    return 0;
}
