#pragma once
// A growable byte text for large command output. It grows with realloc, which the C library serves
// with mremap for big blocks: a 512 MiB capture is never copied while it grows, so the job output,
// the log record and the reply body can all share one allocation. Several buffers can also share
// one frozen block read-only (the replies of requests that share one run); the first change to such
// a buffer gives it a copy of its own. Throws std::bad_alloc when memory runs out.
#include <cstddef>
#include <memory>
#include <string_view>

namespace jobhook {

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::string_view text) { append(text); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    // A buffer that reads `block` without copying it, for as long as it lives or until it changes.
    static ByteBuffer sharing(std::shared_ptr<const ByteBuffer> block);
    // Moves this buffer's bytes into a block that buffers made by sharing() can read.
    std::shared_ptr<const ByteBuffer> freeze() &&;

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_, size_}; }
    operator std::string_view() const { return view(); }

    void append(std::string_view text);
    void prepend(std::string_view text);
    // Room for at least n more bytes at the end; returns where they start. Commit them with grow_by.
    char* reserve_tail(std::size_t n);
    void grow_by(std::size_t n) { size_ += n; }
    void shrink_to(std::size_t n) { if (n < size_) size_ = n; }  // a shared block is only read less far
    // Keeps the first `front` and the last `back` bytes (together at most the size) with `with`
    // between them in place of the rest.
    void replace_middle(std::size_t front, std::size_t back, std::string_view with);
    void clear();

private:
    void ensure_capacity(std::size_t wanted);
    // Gives a buffer that shares a block a copy of its own, before it changes.
    void own();

    std::shared_ptr<const ByteBuffer> shared_;  // the block data_ points into, when shared
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace jobhook
