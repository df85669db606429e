/*
 * Opens one listening socket and serves it on the calling thread: serve() resolves the address,
 * opens the Listener, starts the first accept and then stays in io.run(). The accept handler hands
 * each socket to a session of its own and starts the next accept, so one accept at most is
 * pending. An error that passes leads to a retry after a pause; any other is kept in failure_ and
 * stops the loop, which is how its text reaches the caller. The listener and its sessions are
 * given the setup by reference, so it must outlive the call.
 */
#include "front/server.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "front/client_address.hpp"
#include "front/http_session.hpp"
#include "front/listen_address.hpp"
#include "log/logger.hpp"

namespace jobhook {

void not_found(Context& context) {
    context.reply.commit(404, "text/plain", ByteBuffer("404 page not found"));
}

namespace {

// Failures of accept that pass: the server pauses and tries again.
bool is_temporary(error_code error) {
    static const std::array kTemporary{EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED, ECONNRESET,
                                       EAGAIN, EINTR, EPROTO, ETIMEDOUT, EPERM};
    // The numbers are errno values, so they are compared only within the system category; another
    // category may use the same number for something else.
    return error.category() == boost::system::system_category() &&
           std::find(kTemporary.begin(), kTemporary.end(), error.value()) != kTemporary.end();
}

// Whole seconds from one second on: 640 gives "640ms", 1000 gives "1s".
std::string pause_text(std::chrono::milliseconds pause) {
    return pause < std::chrono::seconds(1) ? std::to_string(pause.count()) + "ms"
                                           : std::to_string(pause.count() / 1000) + "s";
}

class Listener {
public:
    Listener(asio::io_context& io, const ServerSetup& setup) : io_(io), acceptor_(io), pause_timer_(io), setup_(setup) {}

    // Returns an empty string on success, else the text of the step that failed.
    std::string open(const tcp::endpoint& endpoint) {
        error_code error;
        auto fail = [&](std::string_view what) {
            return "listen tcp " + (setup_.listen.empty() ? std::string(":80") : setup_.listen) + ": " +
                   std::string(what) + ": " + error.message();
        };
        acceptor_.open(endpoint.protocol(), error);
        if (error) return fail("socket");
        // Lets a listener on "::" take IPv4 peers too, who then show up as IPv4-mapped addresses.
        // The option has to be set before bind.
        if (endpoint.address().is_v6() && endpoint.address().is_unspecified())
            acceptor_.set_option(asio::ip::v6_only(false), error);
        // Without this a restart could fail to bind while connections of the previous process
        // linger in TIME_WAIT.
        acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        acceptor_.bind(endpoint, error);
        if (error) return fail("bind");
        acceptor_.listen(asio::socket_base::max_listen_connections, error);
        if (error) return fail("listen");
        return {};
    }

    void accept() {
        // The peer's address comes with the accept, so it is known even when the peer has
        // already gone by the time the request is served.
        acceptor_.async_accept(peer_, [this](error_code error, tcp::socket socket) {
            if (!error) {
                // A success ends the row of failures, so the next one starts again at 5 ms.
                pause_ = {};
                // The text is taken before accept() runs again, because the next accept writes
                // into the same peer_.
                std::string peer = client_address_text(peer_.address());
                std::make_shared<HttpSession<tcp::socket>>(std::move(socket), setup_, std::move(peer))->start();
                return accept();
            }
            if (is_temporary(error)) {
                // Pauses in a row of failures go 5, 10, 20 and so on to 640, then stay at 1000 ms.
                pause_ = pause_ == std::chrono::milliseconds{} ? std::chrono::milliseconds(5)
                                                              : std::min(pause_ * 2, std::chrono::milliseconds(1000));
                log_record({"http: Accept error: accept: " + error.message() + "; retrying in " + pause_text(pause_)});
                pause_timer_.expires_after(pause_);
                pause_timer_.async_wait([this](error_code) { accept(); });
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

}  // namespace

std::string serve(const ServerSetup& setup) {
    auto endpoint = resolve_listen_address(setup.listen);
    if (!endpoint) return endpoint.error();
    asio::io_context io(1);
    Listener listener(io, setup);
    if (std::string failure = listener.open(*endpoint); !failure.empty()) return failure;
    listener.accept();
    // A failure that escapes one connection's handler ends that connection, never the server.
    while (true) {
        // After an exception run() may simply be called again, without restart(); a normal return
        // means that the loop was stopped or ran out of work.
        try {
            io.run();
            break;
        } catch (const std::exception& failure) {
            log_record({"http: connection dropped after a failure:", failure.what()});
        }
    }
    return listener.failure().empty() ? "http: server stopped" : listener.failure();
}

}  // namespace jobhook
