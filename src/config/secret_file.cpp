/*
 * Reads a secret's file whole through C stdio and trims the end of a text; an empty file is a
 * success with an empty string.
 */
#include "config/secret_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace jobhook {

std::expected<std::string, std::string> read_secret_file(const std::string& path) {
    // The "e" opens the file close-on-exec, so programs the service starts do not inherit the
    // descriptor.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
    if (!file) return std::unexpected(std::strerror(errno));
    std::string text;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get())) text.append(chunk, n);
    // fread gives 0 at the end of the file and on an error alike; only this check keeps a partly
    // read secret from passing as whole.
    if (std::ferror(file.get())) return std::unexpected(std::strerror(errno));
    return text;
}

std::string_view without_trailing_space(std::string_view text) {
    // For "abc \n" the last kept index is 2, so 3 characters remain.
    const std::size_t end = text.find_last_not_of(" \t\n\r\v\f");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace jobhook
