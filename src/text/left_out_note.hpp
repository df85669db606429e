#pragma once
// The line that stands for bytes cut out of the middle of a long text.
#include <cstddef>
#include <string>

namespace jobhook {

// "\n[... 1234 bytes left out ...]\n". The line feed in front keeps the note on a line of its own
// when the bytes before it end inside a line.
inline std::string left_out_note(std::size_t bytes) {
    return "\n[... " + std::to_string(bytes) + " bytes left out ...]\n";
}

}  // namespace jobhook
