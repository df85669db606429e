#pragma once
// Secrets kept in files of their own: every key that holds a secret (a hook secret, a bot token,
// the run pages' token) may be written as `<key>_file: PATH` instead, the secret then being the
// file's content without its trailing white space. This is how credentials that the service
// manager hands over come in, and how a secret stays out of the configuration file, its backups
// and whatever shows it.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace jobhook {

// Reads a whole file; the error is the system's reason ("No such file or directory").
using SecretFileReader = std::function<std::expected<std::string, std::string>(const std::string& path)>;

// The reader of the running service: the file system's.
std::expected<std::string, std::string> read_secret_file(const std::string& path);

// The text without the white space at its end (a file's last line feed above all).
std::string_view without_trailing_space(std::string_view text);

}  // namespace jobhook
