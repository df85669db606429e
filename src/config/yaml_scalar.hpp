#pragma once
// What a YAML scalar's text stands for: the tag of a plain scalar, and the integer of a number.
#include <cstdint>
#include <optional>
#include <string_view>

namespace jobhook {

// The tag, in short form, that a plain scalar without an explicit tag resolves to: "!!null",
// "!!bool", "!!int", "!!float", "!!timestamp" or, for anything else, "!!str". The forms are those
// of YAML 1.2's core schema plus 0b binary integers and the YAML timestamp; a number's digits may be
// grouped by underscores anywhere but at the start ("1_000", "0x_1F", "1_0.5").
std::string_view resolve_plain_tag(std::string_view text);

// The signed 64-bit integer that a number's text stands for: a decimal, 0b binary, 0o octal or 0x
// hexadecimal integer, or a decimal float cut toward zero, underscores taken out as above. None for any other text, for infinities and NaN, and
// for a value outside the 64-bit range.
std::optional<std::int64_t> scalar_to_int64(std::string_view text);

// False for a decimal float with a fraction ("1.5"); true for anything else ("2.0", "7", "abc").
bool is_whole_number(std::string_view text);

}  // namespace jobhook
