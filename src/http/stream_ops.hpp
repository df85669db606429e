#pragma once
// What a connection does to its stream beyond reading and writing. Only a real socket, bare or
// under TLS, can be cancelled, half closed and timed; the in-memory stream of the tests and the
// fuzzer has none of that, and these do nothing there but close it.
#include <poll.h>

#include <algorithm>
#include <array>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace jobhook {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

template <class Stream>
inline constexpr bool kIsSocket = std::is_same_v<Stream, boost::asio::ip::tcp::socket>;
template <class Stream>
inline constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;
// A stream over a socket of its own, which can be timed.
template <class Stream>
inline constexpr bool kIsNetwork = kIsSocket<Stream> || kIsTls<Stream>;

template <class Stream>
boost::asio::ip::tcp::socket& socket_of(Stream& stream) {
    if constexpr (kIsTls<Stream>)
        return stream.next_layer();
    else
        return stream;
}

// Over TLS no close_notify is sent: a reply's end is known from its length or the connection's
// end, and waiting for the peer's own would hold the connection for nothing.
template <class Stream>
void shutdown_send(Stream& stream) {
    if constexpr (kIsNetwork<Stream>) {
        boost::system::error_code ignored;
        socket_of(stream).shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    }
}

template <class Stream>
void close_stream(Stream& stream) {
    if constexpr (kIsNetwork<Stream>) {
        boost::system::error_code ignored;
        socket_of(stream).shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket_of(stream).close(ignored);
    } else {
        stream.close();
    }
}

// Ends the pending read or write at once, with operation_aborted.
template <class Stream>
void cancel_stream(Stream& stream) {
    if constexpr (kIsNetwork<Stream>) {
        boost::system::error_code ignored;
        socket_of(stream).cancel(ignored);
    }
}

// Whether bytes arrive within `milliseconds`; never for a stream that cannot be polled, nor over
// TLS, where bytes on the socket need not make a whole record to read.
template <class Stream>
bool readable_within(Stream& stream, int milliseconds) {
    if constexpr (kIsSocket<Stream>) {
        pollfd ready{.fd = stream.native_handle(), .events = POLLIN, .revents = 0};
        return ::poll(&ready, 1, milliseconds) > 0;
    }
    return false;
}

// Writes both buffers whole on the calling thread; gives up with timed_out when the peer takes
// nothing for `limit` at any point. A stream that cannot be polled is written without a limit;
// a TLS stream is never written from another thread than the I/O thread (see kWritesOffLoop).
template <class Stream>
void write_within(Stream& stream, std::array<boost::asio::const_buffer, 2> buffers, std::chrono::nanoseconds limit,
                  boost::system::error_code& error) {
    if constexpr (!kIsSocket<Stream>) {
        boost::asio::write(stream, buffers, error);
    } else {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
        const int wait_ms = static_cast<int>(std::min<std::int64_t>(wait, std::numeric_limits<int>::max()));
        // Writes that would block come back at once, and the wait for room is this one's own.
        stream.non_blocking(true, error);
        while (!error && buffers[0].size() + buffers[1].size() > 0) {
            std::size_t written = stream.write_some(buffers, error);
            if (error == boost::asio::error::would_block) {
                error.clear();
                pollfd room{.fd = stream.native_handle(), .events = POLLOUT, .revents = 0};
                const int ready = ::poll(&room, 1, wait_ms);
                if (ready == 0) error = boost::asio::error::timed_out;
                if (ready < 0 && errno != EINTR) error.assign(errno, boost::system::system_category());
                continue;
            }
            for (auto& buffer : buffers) {
                const std::size_t taken = std::min(written, buffer.size());
                buffer += taken;
                written -= taken;
            }
        }
        boost::system::error_code ignored;
        stream.non_blocking(false, ignored);
    }
}

// Whether a job's thread writes its reply itself. A TLS stream is written only by the I/O thread:
// its sync write has no time limit, and a record half sent cannot be given up and taken back.
template <class Stream>
inline constexpr bool kWritesOffLoop = !kIsTls<Stream>;

// Where the bytes of refused clients go. Shared by every connection, so that a flood of them costs
// no memory: only the I/O thread drains.
inline std::array<char, 64 * 1024>& discarded_bytes() {
    static std::array<char, 64 * 1024> bytes;
    return bytes;
}

// One limit at a time on a connection's wait. A wait that ends after the limit was stopped or
// replaced finds the serial changed and does nothing, and reads nothing else of the connection,
// which may then belong to a request's own thread.
template <class Stream>
class WaitLimit {
public:
    explicit WaitLimit(Stream& stream) : timer_(stream.get_executor()) {}

    // Calls on_expiry(owner) once `limit` has passed, unless stopped or replaced before.
    template <class Owner, class OnExpiry>
    void start(std::chrono::nanoseconds limit, std::shared_ptr<Owner> owner, OnExpiry on_expiry) {
        if constexpr (kIsNetwork<Stream>) {
            ++serial_;
            timer_.expires_after(limit);
            timer_.async_wait([this, owner = std::move(owner), on_expiry, serial = serial_](boost::system::error_code error) {
                if (!error && serial == serial_) on_expiry(*owner);
            });
        }
    }

    void stop() {
        if constexpr (kIsNetwork<Stream>) {
            ++serial_;
            timer_.cancel();
        }
    }

private:
    boost::asio::steady_timer timer_;
    std::uint64_t serial_ = 0;
};

}  // namespace jobhook
