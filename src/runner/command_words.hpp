#pragma once
// Cutting a command line into the words of a child's argument vector. No shell syntax: the line is
// cut at every single space and nothing else in it has a meaning.
#include <string>
#include <string_view>
#include <vector>

namespace jobhook {

// Every space ends one word and begins the next, so two spaces give an empty word and an empty
// line gives one empty word. The result is never empty; its first word is the program name.
std::vector<std::string> split_command_line(std::string_view line);

}  // namespace jobhook
