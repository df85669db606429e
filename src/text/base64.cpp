#include "text/base64.hpp"

#include <openssl/evp.h>

namespace jobhook {
namespace {

bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    std::string packed;
    packed.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') packed += c;

    // OpenSSL's block decoder takes "=" anywhere for a zero and counts the padding as bytes, so
    // the form is checked here and the padding taken off its count.
    std::size_t padding = 0;
    while (padding < 2 && packed.size() > padding && packed[packed.size() - 1 - padding] == '=') ++padding;
    if (packed.size() % 4 != 0) return std::nullopt;
    for (std::size_t i = 0; i + padding < packed.size(); ++i)
        if (!in_alphabet(packed[i])) return std::nullopt;

    std::string bytes(packed.size() / 4 * 3, '\0');
    const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(packed.data()),
                                     static_cast<int>(packed.size()));
    if (size < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(size) - padding);
    return bytes;
}

}  // namespace jobhook
