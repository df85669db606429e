#include "http/server.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <limits>

#include "http/address_text.hpp"
#include "http/http_session.hpp"
#include "http/listen_address.hpp"
#include "log/logger.hpp"
#include "text/duration.hpp"

namespace jobhook {

namespace {

// Failures of accept that pass: the server pauses and tries again.
bool is_temporary(error_code error) {
    static const std::array kTemporary{EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED, ECONNRESET,
                                       EAGAIN, EINTR, EPROTO, ETIMEDOUT, EPERM};
    return error.category() == boost::system::system_category() &&
           std::find(kTemporary.begin(), kTemporary.end(), error.value()) != kTemporary.end();
}

bool out_of_descriptors(error_code error) {
    return error.category() == boost::system::system_category() && (error.value() == EMFILE || error.value() == ENFILE);
}

// How many waiting connections are closed at once when accept finds no descriptor left, and how
// long at least each has waited: one just accepted has not been read yet.
constexpr std::size_t kRoomMadeAtOnce = 8;
constexpr std::chrono::milliseconds kLeastWaitBeforeClosed{300};

// The connections the process keeps open at most: its descriptor limit (as it is now: it may be
// changed from outside), less what requests need beside their connections (a child's pipes and
// process watch, an announcement's connection, the configuration file on a reload).
std::size_t most_connections() {
    constexpr rlim_t kSpare = 64;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(limit.rlim_cur > 2 * kSpare ? limit.rlim_cur - kSpare : limit.rlim_cur / 2);
}

class Listener {
public:
    Listener(asio::io_context& io, const ServerSetup& setup) : io_(io), acceptor_(io), pause_timer_(io), setup_(setup) {}

    std::string open(const tcp::endpoint& endpoint) {
        error_code error;
        auto fail = [&](std::string_view what) {
            return "listen tcp " + listen_text(setup_.listen) + ": " +
                   std::string(what) + ": " + error.message();
        };
        acceptor_.open(endpoint.protocol(), error);
        if (error) return fail("socket");
        if (endpoint.address().is_v6() && endpoint.address().is_unspecified())
            acceptor_.set_option(asio::ip::v6_only(false), error);
        acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        acceptor_.bind(endpoint, error);
        if (error) return fail("bind");
        acceptor_.listen(asio::socket_base::max_listen_connections, error);
        if (error) return fail("listen");
        return {};
    }

    // A socket that is already bound and listening, passed in at start.
    std::string adopt(int socket) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        error_code error;
        if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            error.assign(errno, boost::system::system_category());
        else
            acceptor_.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), socket, error);
        return error ? "socket activation: " + error.message() : std::string();
    }

    // Refuses further connections. A passed-in socket stays open in the service manager, which
    // keeps what arrives meanwhile for the next start.
    void close() {
        error_code ignored;
        acceptor_.close(ignored);
        pause_timer_.cancel();
    }

    void accept() {
        // The peer's address comes with the accept, so it is known even when the peer has
        // already gone by the time the request is served.
        acceptor_.async_accept(peer_, [this](error_code error, tcp::socket socket) {
            if (setup_.state->stopping()) return;
            if (!error) {
                pause_ = {};
                std::string peer = client_address_text(peer_.address());
                if (std::shared_ptr<TlsContext> tls = setup_.tls.get())
                    // The connection's SSL object holds its own reference to the context.
                    std::make_shared<HttpSession<TlsStream>>(TlsStream(std::move(socket), *tls), setup_, std::move(peer))
                        ->start();
                else
                    std::make_shared<HttpSession<tcp::socket>>(std::move(socket), setup_, std::move(peer))->start();
                // Room for what requests need beside their connections is kept free.
                if (setup_.state->connections() > most_connections())
                    setup_.state->close_longest_waiting(1, kLeastWaitBeforeClosed);
                return accept();
            }
            if (is_temporary(error)) {
                // Out of descriptors: the connections that have waited longest make room for new
                // ones, which are taken after the pause.
                if (out_of_descriptors(error)) setup_.state->close_longest_waiting(kRoomMadeAtOnce, kLeastWaitBeforeClosed);
                pause_ = pause_ == std::chrono::milliseconds{} ? std::chrono::milliseconds(5)
                                                              : std::min(pause_ * 2, std::chrono::milliseconds(1000));
                log_record({"http: Accept error: accept: " + error.message() + "; retrying in " + format_duration(pause_)});
                pause_timer_.expires_after(pause_);
                pause_timer_.async_wait([this](error_code) {
                    if (!setup_.state->stopping()) accept();
                });
                return;
            }
            failure_ = "accept tcp: " + error.message();
            io_.stop();
        });
    }

    const std::string& failure() const { return failure_; }

private:
    asio::io_context& io_;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_timer_;
    const ServerSetup& setup_;
    tcp::endpoint peer_;
    std::chrono::milliseconds pause_{};
    std::string failure_;
};

// The signals that stop the server or reload its configuration, handled on the I/O thread.
class Signals {
public:
    Signals(asio::io_context& io, Listener& listener, const ServerSetup& setup, const ServerEvents& events,
            ServeEnd& end)
        : io_(io), signals_(io, SIGTERM, SIGINT, SIGHUP), listener_(listener), setup_(setup), events_(events),
          end_(end) {}

    void wait() {
        signals_.async_wait([this](error_code error, int number) {
            if (error) return;
            if (number == SIGHUP) {
                if (!setup_.state->stopping() && events_.reload) events_.reload();
            } else if (!setup_.state->stopping()) {
                begin_stop(number);
            } else {
                if (events_.cut_short) events_.cut_short();
                end_.kind = ServeEnd::cut_short;
                io_.stop();
                return;
            }
            wait();
        });
    }

private:
    void begin_stop(int number) {
        listener_.close();
        // The last lease may end on its own thread before the stop is told of; the end is posted
        // here, so that `stopped` always comes after `stopping`.
        setup_.state->begin_stop([this] { asio::post(io_, [this] { finish(); }); });
        if (events_.stopping) events_.stopping(number == SIGINT ? "SIGINT" : "SIGTERM");
    }

    void finish() {
        if (events_.stopped) events_.stopped();
        end_.kind = ServeEnd::stopped;
        io_.stop();
    }

    asio::io_context& io_;
    asio::signal_set signals_;
    Listener& listener_;
    const ServerSetup& setup_;
    const ServerEvents& events_;
    ServeEnd& end_;
};

// Everything serving uses. Request threads may still hold work on the I/O context when serving ends,
// and the process ends right after, so none of it is ever torn down.
struct Serving {
    Serving(const ServerSetup& setup, const ServerEvents& events)
        : io(1), listener(io, setup), signals(io, listener, setup, events, end) {}

    asio::io_context io;
    Listener listener;
    ServeEnd end;
    Signals signals;
};

}  // namespace

ServeEnd serve(const ServerSetup& setup, const ServerEvents& events) {
    Serving& serving = *new Serving(setup, events);
    std::string failure;
    if (setup.listen_socket >= 0) {
        failure = serving.listener.adopt(setup.listen_socket);
    } else if (auto endpoint = resolve_listen_address(setup.listen); !endpoint) {
        failure = endpoint.error();
    } else {
        failure = serving.listener.open(*endpoint);
    }
    if (!failure.empty()) return {ServeEnd::failed, failure};

    serving.signals.wait();
    serving.listener.accept();
    if (events.listening) events.listening();
    // A failure that escapes one connection's handler ends that connection, never the server.
    while (true) {
        try {
            serving.io.run();
            break;
        } catch (const std::exception& caught) {
            log_record({"http: connection dropped after a failure:", caught.what()});
        }
    }
    if (serving.end.kind == ServeEnd::failed)
        serving.end.failure = serving.listener.failure().empty() ? "http: server stopped" : serving.listener.failure();
    return serving.end;
}

}  // namespace jobhook
