/*
 * Copies out the words between spaces, front to back.
 */
#include "runner/command_words.hpp"

namespace jobhook {

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> words;
    while (true) {
        const auto space = line.find(' ');
        // With no space left, npos takes the whole rest.
        words.emplace_back(line.substr(0, space));
        if (space == std::string_view::npos) return words;
        line.remove_prefix(space + 1);
    }
}

}  // namespace jobhook
