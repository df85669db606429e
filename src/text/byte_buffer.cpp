#include "text/byte_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace jobhook {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::clear() {
    std::free(std::exchange(data_, nullptr));
    size_ = capacity_ = 0;
}

void ByteBuffer::ensure_capacity(std::size_t wanted) {
    if (wanted <= capacity_) return;
    // Grow by half again: pages that are never written are never resident, so the slack is cheap.
    std::size_t next = capacity_ + capacity_ / 2;
    if (next < wanted) next = wanted;
    if (next < 256) next = 256;
    void* grown = std::realloc(data_, next);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = next;
}

char* ByteBuffer::reserve_tail(std::size_t n) {
    ensure_capacity(size_ + n);
    return data_ + size_;
}

void ByteBuffer::append(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(reserve_tail(text.size()), text.data(), text.size());
    size_ += text.size();
}

void ByteBuffer::prepend(std::string_view text) {
    if (text.empty()) return;
    ensure_capacity(size_ + text.size());
    if (size_ > 0) std::memmove(data_ + text.size(), data_, size_);
    std::memcpy(data_, text.data(), text.size());
    size_ += text.size();
}

}  // namespace jobhook
