#pragma once
// A text without the given characters at either end; by default spaces and tabs, HTTP's optional
// white space around a header value or a parameter.
#include <string_view>

namespace jobhook {

inline std::string_view trimmed(std::string_view text, std::string_view blanks = " \t") {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace jobhook
