#pragma once
// A number with its noun: "1 job", "0 jobs", "2 running jobs".
#include <cstddef>
#include <string>
#include <string_view>

namespace jobhook {

inline std::string counted(std::size_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace jobhook
