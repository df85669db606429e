#pragma once
// The system's description of an errno value in the lower-case form the command reports use
// ("permission denied", "exec format error").
#include <cctype>
#include <string>
#include <system_error>

namespace jobhook {

inline std::string errno_text(int error) {
    std::string text = std::generic_category().message(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The system's description as it gives it ("Operation not permitted").
inline std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace jobhook
