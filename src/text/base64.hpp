#pragma once
// Base64 text (the standard alphabet, with its padding) back to the bytes it stands for.
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

// The bytes of text, which may be wrapped over several lines: spaces, tabs, carriage returns and
// line feeds anywhere in it are skipped. None when what is left is not whole groups of four
// characters of the alphabet, with at most two "=" of padding at the very end.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace jobhook
