#pragma once
// Hexadecimal digits both ways: the value of a digit, and bytes written as digits.
#include <array>
#include <string>

namespace jobhook {

// The value of each byte as a hex digit of either case, -1 for a byte that is none.
inline constexpr std::array<signed char, 256> kHexDigitValue = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<signed char>(c - 'A' + 10);
    return table;
}();

inline int hex_digit_value(char c) { return kHexDigitValue[static_cast<unsigned char>(c)]; }

enum class HexCase { lower, upper };

// Appends the lowest `digits` hex digits of value, the most significant first.
inline void append_hex(std::string& out, unsigned long value, int digits, HexCase letters = HexCase::lower) {
    const char* table = letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += table[(value >> shift) & 0xF];
}

}  // namespace jobhook
