#include "payload/json_text.hpp"

#include <cstdint>

#include "text/hex.hpp"

namespace jobhook {

namespace {

// The code unit of a "\uXXXX" escape starting at json[at], or -1 when there is none.
long escaped_unit(const std::string& json, std::size_t at) {
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = hex_digit_value(json[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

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
