#pragma once
// What a connection does to its stream beyond reading and writing. Only a real socket can be
// polled, cancelled, half closed and timed; the in-memory stream of the tests and the fuzzer has
// none of that, and these do nothing there but close it.
#include <poll.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <type_traits>

namespace jobhook {

template <class Stream>
inline constexpr bool kIsSocket = std::is_same_v<Stream, boost::asio::ip::tcp::socket>;

template <class Stream>
void shutdown_send(Stream& stream) {
    if constexpr (kIsSocket<Stream>) {
        boost::system::error_code ignored;
        stream.shutdown(Stream::shutdown_send, ignored);
    }
}

template <class Stream>
void close_stream(Stream& stream) {
    if constexpr (kIsSocket<Stream>) {
        boost::system::error_code ignored;
        stream.shutdown(Stream::shutdown_both, ignored);
        stream.close(ignored);
    } else {
        stream.close();
    }
}

// Ends the pending read or write at once, with operation_aborted.
template <class Stream>
void cancel_stream(Stream& stream) {
    if constexpr (kIsSocket<Stream>) {
        boost::system::error_code ignored;
        stream.cancel(ignored);
    }
}

// Whether bytes arrive within `milliseconds`; never for a stream that cannot be polled.
template <class Stream>
bool readable_within(Stream& stream, int milliseconds) {
    if constexpr (kIsSocket<Stream>) {
        pollfd ready{.fd = stream.native_handle(), .events = POLLIN, .revents = 0};
        return ::poll(&ready, 1, milliseconds) > 0;
    }
    return false;
}

// Where the bytes of refused clients go. Shared by every connection, so that a flood of them costs
// no memory: only the I/O thread drains.
inline std::array<char, 64 * 1024>& discarded_bytes() {
    static std::array<char, 64 * 1024> bytes;
    return bytes;
}

// One limit at a time on a connection's wait. A wait that ends after the limit was stopped or
// replaced finds the serial changed and does nothing, and reads nothing else of the connection,
// which may then belong to a job's thread.
template <class Stream>
class WaitLimit {
public:
    explicit WaitLimit(Stream& stream) : timer_(stream.get_executor()) {}

    // Calls on_expiry(owner) once `limit` has passed, unless stopped or replaced before.
    template <class Owner, class OnExpiry>
    void start(std::chrono::nanoseconds limit, std::shared_ptr<Owner> owner, OnExpiry on_expiry) {
        if constexpr (kIsSocket<Stream>) {
            ++serial_;
            timer_.expires_after(limit);
            timer_.async_wait([this, owner = std::move(owner), on_expiry, serial = serial_](boost::system::error_code error) {
                if (!error && serial == serial_) on_expiry(*owner);
            });
        }
    }

    void stop() {
        if constexpr (kIsSocket<Stream>) {
            ++serial_;
            timer_.cancel();
        }
    }

private:
    boost::asio::steady_timer timer_;
    std::uint64_t serial_ = 0;
};

}  // namespace jobhook
