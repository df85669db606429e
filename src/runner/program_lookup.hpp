#pragma once
// Finding the file that a command line's program name stands for, the way the command runner does
// it for every line: no shell, and its own search of PATH.
#include <expected>
#include <string>
#include <string_view>

namespace jobhook {

// A name with a slash is a path, absolute or relative to the working directory (`directory`, when
// the child will start in another; the path is returned as written, for the child to find there). Any other name is
// searched in the directories of path_variable (the value of PATH; nullptr when unset), where an
// empty entry stands for the current directory. The first candidate that exists, is not a directory
// and is executable is the result; a result reached through an empty or relative entry is refused.
// "", "." and ".." never resolve. The error is the reason the line cannot be started.
std::expected<std::string, std::string> find_program(std::string_view name, const char* path_variable,
                                                    std::string_view directory = {});

}  // namespace jobhook
