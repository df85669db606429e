#pragma once
// A growable byte text for large command output. It grows with realloc, which the C library serves
// with mremap for big blocks: a 512 MiB capture is never copied while it grows, so the job output,
// the log record and the reply body can all share one allocation. Throws std::bad_alloc when memory
// runs out.
#include <cstddef>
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
    void shrink_to(std::size_t n) { if (n < size_) size_ = n; }
    void clear();

private:
    void ensure_capacity(std::size_t wanted);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace jobhook
