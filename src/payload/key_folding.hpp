#pragma once
// Matching of payload keys to the names of its tables without regard to letter case.
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

// The key under simple Unicode case folding, when the folded key is plain ASCII; none otherwise.
// Every name of the payload tables is lower-case ASCII, so a key that folds to anything else
// matches none of them.
std::optional<std::string> fold_key_to_ascii(std::string_view key);

}  // namespace jobhook
