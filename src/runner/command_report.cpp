#include "runner/command_report.hpp"

#include <array>
#include <string>

namespace jobhook {
namespace {

// The UTF-8 forms of the White_Space characters beyond ASCII (whose own are tab to carriage return
// and space). Every character has exactly one valid encoding, and each form is a lead byte followed
// by continuation bytes only, so a text ends in one of them exactly when its last character,
// decoded backwards as UTF-8, is that white space.
constexpr std::array<std::string_view, 19> kMultiByteWhiteSpace = {
    "\xC2\x85",      // next line
    "\xC2\xA0",      // no-break space
    "\xE1\x9A\x80",  // ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // en quad .. hair space
    "\xE2\x80\xA8",  // line separator
    "\xE2\x80\xA9",  // paragraph separator
    "\xE2\x80\xAF",  // narrow no-break space
    "\xE2\x81\x9F",  // medium mathematical space
    "\xE3\x80\x80",  // ideographic space
};

std::size_t trailing_space_size(std::string_view text) {
    if (text.empty()) return 0;
    const auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80) return (last == ' ' || (last >= '\t' && last <= '\r')) ? 1 : 0;
    for (std::string_view space : kMultiByteWhiteSpace)
        if (text.ends_with(space)) return space.size();
    return 0;
}

// "LABEL: \n" when text less its trailing white space is not empty, else "LABEL:\n".
std::string section_head(std::string_view label, std::size_t kept) {
    std::string head(label);
    head += kept > 0 ? ": \n" : ":\n";
    return head;
}

void append_section(ByteBuffer& buffer, std::string_view label, std::string_view text) {
    const std::size_t kept = size_without_trailing_space(text);
    buffer.append(section_head(label, kept));
    if (kept > 0) {
        buffer.append(text.substr(0, kept));
        buffer.append("\n");
    }
}

}  // namespace

std::size_t size_without_trailing_space(std::string_view text) {
    while (const std::size_t size = trailing_space_size(text)) text.remove_suffix(size);
    return text.size();
}

void build_command_report(ByteBuffer& buffer, std::string_view command, long exit_code,
                          std::string_view error_text) {
    // The section joins "OUT: \n" and the output before trimming; that joint is plain ASCII, so
    // trimming the output alone gives the same bytes, and trims into "OUT: \n" only when no
    // output is left.
    const std::size_t kept = size_without_trailing_space(buffer.view());
    buffer.shrink_to(kept);

    std::string header = "Command: ";
    header += command;
    header += "\nExit code: ";
    header += std::to_string(exit_code);
    header += '\n';
    header += section_head("OUT", kept);
    buffer.prepend(header);
    if (kept > 0) buffer.append("\n");

    if (exit_code != 0 && !error_text.empty()) append_section(buffer, "ERR", error_text);
}

}  // namespace jobhook
