#include "payload/key_folding.hpp"

namespace jobhook {

std::optional<std::string> fold_key_to_ascii(std::string_view key) {
    // Under simple case folding exactly two characters outside ASCII fold into it:
    // U+017F LATIN SMALL LETTER LONG S to "s" and U+212A KELVIN SIGN to "k".
    static constexpr std::string_view kLongS = "\xC5\xBF";
    static constexpr std::string_view kKelvin = "\xE2\x84\xAA";

    std::string folded;
    folded.reserve(key.size());
    while (!key.empty()) {
        char c = key.front();
        if (c >= 'A' && c <= 'Z') {
            folded += static_cast<char>(c - 'A' + 'a');
            key.remove_prefix(1);
        } else if (static_cast<unsigned char>(c) < 0x80) {
            folded += c;
            key.remove_prefix(1);
        } else if (key.starts_with(kLongS)) {
            folded += 's';
            key.remove_prefix(kLongS.size());
        } else if (key.starts_with(kKelvin)) {
            folded += 'k';
            key.remove_prefix(kKelvin.size());
        } else {
            return std::nullopt;
        }
    }
    return folded;
}

}  // namespace jobhook
