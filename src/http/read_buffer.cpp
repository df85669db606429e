#include "http/read_buffer.hpp"

#include <algorithm>

namespace jobhook {

namespace {

// The least room a read gets.
constexpr std::size_t kLeastRead = 512;
}  // namespace

std::size_t counted_capacity(std::size_t capacity) { return capacity > kFirstBuffer ? capacity - kFirstBuffer : 0; }

bool ReadBuffer::hold_for_head(std::size_t limit) {
    if (!hold_.resize(counted_capacity(buffer_.capacity()), limit)) return false;
    counted_ = true;
    return true;
}

void ReadBuffer::head_done() {
    hold_.release();
    counted_ = false;
    trim();
}

std::optional<boost::asio::mutable_buffer> ReadBuffer::room(std::size_t limit) {
    if (buffer_.capacity() - buffer_.size() < kLeastRead) {
        const std::size_t grown =
            std::min(buffer_.max_size(), std::max(2 * buffer_.size(), buffer_.size() + kLeastRead));
        if (counted_ && !hold_.resize(counted_capacity(grown), limit)) return std::nullopt;
        // At least twice what it holds, so that the buffer takes exactly this capacity.
        buffer_.reserve(grown);
    }
    return buffer_.prepare(buffer_.capacity() - buffer_.size());
}

void ReadBuffer::release() {
    hold_.release();
    counted_ = false;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

// A buffer larger than the first is given back once its head is done, so that neither a request
// being served nor an idle connection holds much memory.
void ReadBuffer::trim() {
    if (buffer_.capacity() > kFirstBuffer) buffer_.shrink_to_fit();
}

}  // namespace jobhook
