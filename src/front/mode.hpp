#pragma once
// The mode of the HTTP front, read once from JOBHOOK_MODE before anything else.
#include <expected>
#include <string>

namespace jobhook {

enum class Mode { debug, release, test };

inline constexpr const char* kModeVariable = "JOBHOOK_MODE";

// Unset, empty or "debug": Debug; "release": Release; "test": Test. Any other value gives the
// message that start-up logs before it ends with status 1.
std::expected<Mode, std::string> mode_from_value(const char* value);

}  // namespace jobhook
