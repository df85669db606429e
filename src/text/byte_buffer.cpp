/*
 * Holds bytes either in a malloc block of its own or in a frozen block shared with others; shared_
 * tells which, and decides whether data_ may be freed. Whatever writes bytes passes through
 * ensure_capacity, which calls own() first. Growing may move the bytes, so pointers and views
 * taken earlier do not survive it.
 */
#include "text/byte_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace jobhook {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : shared_(std::move(other.shared_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        if (!shared_) std::free(data_);
        shared_ = std::move(other.shared_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() {
    if (!shared_) std::free(data_);
}

ByteBuffer ByteBuffer::sharing(std::shared_ptr<const ByteBuffer> block) {
    ByteBuffer buffer;
    if (!block || block->empty()) return buffer;
    // Never written through: any change goes through own() first.
    buffer.data_ = const_cast<char*>(block->data());
    // capacity_ stays 0, since none of the block's room belongs to this buffer.
    buffer.size_ = block->size();
    buffer.shared_ = std::move(block);
    return buffer;
}

std::shared_ptr<const ByteBuffer> ByteBuffer::freeze() && {
    // The new block must own its bytes, so a shared buffer is copied first. This buffer is left
    // empty.
    own();
    return std::make_shared<const ByteBuffer>(std::move(*this));
}

void ByteBuffer::own() {
    if (!shared_) return;
    // Keeps the old bytes alive until they are copied. With shared_ now empty, the own() inside
    // append returns at once.
    const std::shared_ptr<const ByteBuffer> block = std::move(shared_);
    const std::string_view bytes(data_, size_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    append(bytes);
}

void ByteBuffer::clear() {
    if (shared_)
        shared_.reset();
    else
        std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void ByteBuffer::ensure_capacity(std::size_t wanted) {
    own();
    if (wanted <= capacity_) return;
    // Grow by half again: pages that are never written are never resident, so the slack is cheap.
    std::size_t next = capacity_ + capacity_ / 2;
    if (next < wanted) next = wanted;
    // A capacity of 1000 grows to 1500 when 1200 is wanted, and to 4000 when 4000 is; the smallest
    // block is 256 bytes.
    if (next < 256) next = 256;
    void* grown = std::realloc(data_, next);
    // A failed realloc leaves the old block in place, so data_ is still valid when this throws.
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

void ByteBuffer::replace_middle(std::size_t front, std::size_t back, std::string_view with) {
    const std::size_t size = front + with.size() + back;
    ensure_capacity(size);
    // The tail moves before `with` is written, which could overwrite it. Keeping 2 and 2 of
    // "abcdefgh" around "--" moves "gh" from 6 to 4 and gives "ab--gh".
    std::memmove(data_ + front + with.size(), data_ + size_ - back, back);
    if (!with.empty()) std::memcpy(data_ + front, with.data(), with.size());
    size_ = size;
}

void ByteBuffer::prepend(std::string_view text) {
    if (text.empty()) return;
    ensure_capacity(size_ + text.size());
    // Source and target can overlap, hence memmove; `text` must not point into this buffer.
    if (size_ > 0) std::memmove(data_ + text.size(), data_, size_);
    std::memcpy(data_, text.data(), text.size());
    size_ += text.size();
}

}  // namespace jobhook
