#pragma once
// The part of an HTTPS connection that comes before its first request: the TLS handshake, on the
// I/O thread. It must end within head_timeout of the connection's start (408 otherwise, counted
// among refusals). A handshake that fails is a refusal (400), unless the client merely left; a
// plain HTTP request gets a plain 400, since no TLS record has been sent that it could not read.
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

#include "http/exchange.hpp"
#include "http/server_state.hpp"
#include "http/stream_ops.hpp"
#include "http/tls_context.hpp"

namespace jobhook {

// Session: the connection (HttpSession), whose friend this is.
template <class Session>
struct TlsHandshake {
    static void start(std::shared_ptr<Session> session) {
        Session& s = *session;
        s.phase_ = Session::Phase::handshaking;
        s.limit_wait(s.setup().head_timeout);
        s.setup().state->waiting(s);
        s.stream_.async_handshake(boost::asio::ssl::stream_base::server,
                                  [session](boost::system::error_code error) { done(*session, error); });
    }

private:
    static void done(Session& s, boost::system::error_code error) {
        ServerState::done_waiting(s);
        s.limit_.stop();
        if (s.setup().state->stopping()) return s.drop();
        if (!error) return s.read_head();
        refuse(s, error);
    }

    static void refuse(Session& s, boost::system::error_code error) {
        const bool plain_http = is_plain_http_request(error);
        if (!s.handshake_timed_out_ && left_during_handshake(error)) return s.drop();
        const int status = s.handshake_timed_out_ ? 408 : 400;
        if (s.setup().refused) s.setup().refused(status);
        if (!plain_http) return s.drop();
        s.phase_ = Session::Phase::refusing;
        s.limit_wait(s.setup().head_timeout);
        auto reply = std::make_shared<std::string>(refusal(status));
        boost::asio::async_write(socket_of(s.stream_), boost::asio::buffer(*reply),
                                 [self = s.shared_from_this(), reply](boost::system::error_code, std::size_t) {
                                     self->drop();
                                 });
    }
};

}  // namespace jobhook
