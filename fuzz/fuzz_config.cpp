// Decoding a configuration file: whatever the bytes, a Config or an error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = jobhook::decode_config(text);
    // Every failure carries the text that start-up logs.
    if (!config && !config.error().starts_with("yaml: ")) std::abort();
    return 0;
}
