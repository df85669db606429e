#include "runner/error_capture.hpp"

#include <algorithm>
#include <cstring>

namespace jobhook {

ErrorCapture::ErrorCapture() : storage_(std::make_unique_for_overwrite<char[]>(kHeadBytes + kTailBytes)) {}

std::span<char> ErrorCapture::writable() {
    if (total_ < kHeadBytes) return {storage_.get() + total_, kHeadBytes - total_};
    const std::size_t at = (total_ - kHeadBytes) % kTailBytes;
    return {storage_.get() + kHeadBytes + at, kTailBytes - at};
}

void ErrorCapture::add(std::string_view text) {
    while (!text.empty()) {
        const std::span<char> space = writable();
        const std::size_t count = std::min(space.size(), text.size());
        std::memcpy(space.data(), text.data(), count);
        commit(count);
        text.remove_prefix(count);
    }
}

std::string ErrorCapture::text() const {
    const char* head = storage_.get();
    const char* ring = head + kHeadBytes;
    if (total_ <= kHeadBytes + kTailBytes) {
        // Nothing was overwritten yet: the ring holds the bytes after the head in order from its start.
        return std::string(head, total_);
    }
    // The ring is full and its oldest byte sits where the next one would be written.
    const std::size_t oldest = (total_ - kHeadBytes) % kTailBytes;
    std::string text(head, kHeadBytes);
    text += "\n... omitting ";
    text += std::to_string(total_ - kHeadBytes - kTailBytes);
    text += " bytes ...\n";
    text.append(ring + oldest, kTailBytes - oldest);
    text.append(ring, oldest);
    return text;
}

}  // namespace jobhook
