#pragma once
// The program's arguments: a configuration path, or one of --help, --version, --check CONFIG.
#include <string>
#include <string_view>

namespace jobhook {

enum class Action { serve, check, help, version, missing_config };

struct Invocation {
    Action action = Action::missing_config;
    std::string config_path;
};

// Only the first argument is looked at (and the one after --check); others are ignored.
Invocation parse_arguments(int argc, const char* const* argv);

std::string_view usage_text();

}  // namespace jobhook
