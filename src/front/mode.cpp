#include "front/mode.hpp"

#include <string_view>

namespace jobhook {

std::expected<Mode, std::string> mode_from_value(const char* value) {
    std::string_view text = value ? value : "";
    if (text.empty() || text == "debug") return Mode::Debug;
    if (text == "release") return Mode::Release;
    if (text == "test") return Mode::Test;
    return std::unexpected("jobhook mode unknown: " + std::string(text) +
                           " (available mode: debug release test)");
}

}  // namespace jobhook
