#pragma once
// A connection's read buffer. It grows by doubling as a long head comes in. Its first 16 KiB, room
// for any ordinary head, are the connection's own: they never count against the memory all
// unfinished heads may hold, so that heads which fill that budget cannot refuse an ordinary
// request. While a head is unfinished, what the buffer really holds beyond them (its capacity, not
// only the bytes in it) counts, and it is counted before it grows.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

#include "http/head_budget.hpp"

namespace jobhook {

// What every connection may hold for a head without counting against the budget of unfinished
// heads; also what a buffer keeps between requests.
inline constexpr std::size_t kFirstBuffer = 16 * 1024;

// The part of a buffer's capacity that counts against the budget.
std::size_t counted_capacity(std::size_t capacity);

class ReadBuffer {
public:
    // max_size: the most it ever holds; a head may never fill it.
    explicit ReadBuffer(std::size_t max_size) : buffer_(max_size) {}

    std::string_view bytes() const {
        return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
    }
    void commit(std::size_t n) { buffer_.commit(n); }
    void consume(std::size_t n) { buffer_.consume(n); }
    // For reading a body through Beast, which the budget does not count.
    boost::beast::flat_buffer& flat() { return buffer_; }

    // From now on the buffer counts as held by an unfinished head (beyond its first buffer). False,
    // counting nothing, when that would take all unfinished heads past `limit` bytes.
    bool hold_for_head(std::size_t limit);

    // The head is complete: the buffer no longer counts, and a long head's memory is given back.
    void head_done();

    // Room for the next read, the buffer grown first when little room is left. Nothing when the
    // growth would pass `limit` while a head is counted.
    std::optional<boost::asio::mutable_buffer> room(std::size_t limit);

    // Drops what is buffered and gives all memory back.
    void release();

    // Between requests: gives back what a long request took.
    void trim();

private:
    boost::beast::flat_buffer buffer_;
    HeadHold hold_{unfinished_heads()};
    bool counted_ = false;
};

}  // namespace jobhook
