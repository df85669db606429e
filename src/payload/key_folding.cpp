#include "payload/key_folding.hpp"

namespace jobhook {

std::optional<std::string> fold_key_to_ascii(std::string_view key) {
    // Under simple case folding exactly two characters outside ASCII fold into it:
    // U+017F LATIN SMALL LETTER LONG S to "s" and U+212A KELVIN SIGN to "k".
    static constexpr std::string_view kLongS = "\xC5\xBF";
    static constexpr std::string_view kKelvin = "\xE2\x84\xAA";

    // Folding never makes a key longer, so it is written in place and cut to length.
    std::string folded(key.size(), '\0');
    std::size_t length = 0;
    while (!key.empty()) {
        char c = key.front();
        if (static_cast<unsigned char>(c) < 0x80) {
            folded[length++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            key.remove_prefix(1);
        } else if (key.starts_with(kLongS)) {
            folded[length++] = 's';
            key.remove_prefix(kLongS.size());
        } else if (key.starts_with(kKelvin)) {
            folded[length++] = 'k';
            key.remove_prefix(kKelvin.size());
        } else {
            return std::nullopt;
        }
    }
    folded.resize(length);
    return folded;
}

}  // namespace jobhook
