/*
 * Turns the mode setting into a Mode by exact, case-sensitive comparison, so "Release" is refused;
 * null becomes "" first because string_view cannot take it.
 */
#include "front/mode.hpp"

#include <string_view>

namespace jobhook {

std::expected<Mode, std::string> mode_from_value(const char* value) {
    std::string_view text = value ? value : "";
    if (text.empty() || text == "debug") return Mode::debug;
    if (text == "release") return Mode::release;
    if (text == "test") return Mode::test;
    return std::unexpected("jobhook mode unknown: " + std::string(text) +
                           " (available mode: debug release test)");
}

}  // namespace jobhook
