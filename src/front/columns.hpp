#pragma once
// Padding of console columns. Widths count characters, not bytes: the latency's "µ" or a job name
// in another script takes one column per character.
#include <cstddef>
#include <string>
#include <string_view>

namespace jobhook {

inline std::size_t column_width(std::string_view text) {
    std::size_t width = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80) ++width;  // count every byte but UTF-8 continuation bytes
    return width;
}

enum class Align { left, right };

// Appends text padded with spaces to width columns; a longer text is never cut.
inline void append_padded(std::string& out, std::string_view text, std::size_t width, Align align) {
    std::size_t used = column_width(text);
    std::size_t fill = used < width ? width - used : 0;
    if (align == Align::right) out.append(fill, ' ');
    out += text;
    if (align == Align::left) out.append(fill, ' ');
}

}  // namespace jobhook
