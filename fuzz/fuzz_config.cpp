// Decoding a configuration file: whatever the bytes, a Config or an error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A `<key>_file` names no file the fuzzer may read (it could be a device that never ends).
    auto no_files = [](const std::string&) -> std::expected<std::string, std::string> {
        return std::unexpected("not read while fuzzing");
    };
    auto config = jobhook::decode_config(text, no_files);
    if (config) return 0;
    // Every failure carries the text that start-up logs: a YAML error, or one line naming the
    // setting that means nothing valid.
    const std::string& error = config.error();
    const bool setting = (error.starts_with("job_settings") || error.starts_with("limits.") ||
                          error.starts_with("runs.") || error.starts_with("tg.") || error.starts_with("secret") ||
                          error.starts_with("tls.")) &&
                         error.find('\n') == std::string::npos;
    if (!error.starts_with("yaml: ") && !setting) std::abort();
    return 0;
}
