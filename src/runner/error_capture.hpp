#pragma once
// The bounded capture of a child's standard error: the whole stream when it is at most 65536 bytes,
// else its first 32768 bytes, an omission line and its last 32768 bytes. Its memory is fixed at
// 64 KiB however much the child writes; the tail is a ring that the pipe is read into directly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace jobhook {

class ErrorCapture {
public:
    static constexpr std::size_t kHeadBytes = 32768;
    static constexpr std::size_t kTailBytes = 32768;

    ErrorCapture();

    // Where the next bytes of the stream go: a non-empty run of the head or of the tail ring.
    // After reading into it, hand the count of bytes read to commit.
    std::span<char> writable();
    void commit(std::size_t count) { total_ += count; }
    // The same as reading text into writable() piece by piece.
    void add(std::string_view text);

    std::uint64_t total() const { return total_; }
    // The captured error text, with "\n... omitting N bytes ...\n" between head and tail when the
    // stream was longer than head and tail together.
    std::string text() const;

private:
    std::unique_ptr<char[]> storage_;  // head, then the tail ring
    std::uint64_t total_ = 0;
};

}  // namespace jobhook
