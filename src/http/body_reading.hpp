#pragma once
// The part of a connection that reads a request's body, on the I/O thread: kept for the handler
// when the dispatcher asks for it, else dropped. Any body must come whole within head_timeout of
// the head's end (408). A kept one may not pass the body limit (413), and counts against the memory
// of unfinished heads until it is whole (503).
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/body_keeper.hpp"
#include "http/exchange.hpp"
#include "http/server_state.hpp"

namespace jobhook {

// Session: the connection (HttpSession), whose friend this is.
template <class Session>
struct BodyReading {
    static void start(std::shared_ptr<Session> session, std::shared_ptr<Exchange> exchange) {
        Session& s = *session;
        if (exchange->handling.keep_body) {
            s.body_ = std::make_unique<BodyKeeper>(s.setup().body_limit.load(), s.head_memory_bytes());
            std::optional<std::uint64_t> length;
            if (auto announced = s.parser_->content_length()) length = *announced;
            if (s.body_->expect(length) != BodyKeeper::Fault::none) return refuse(s);
            s.parser_->keep_body(*s.body_);
        }
        s.phase_ = Session::Phase::reading_body;
        s.limit_wait(s.setup().head_timeout);
        s.setup().state->waiting(s);
        if (exchange->handling.send_continue) {
            static const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
            return boost::asio::async_write(s.stream_, boost::asio::buffer(continue_line),
                                            [session, exchange](boost::system::error_code error, std::size_t) {
                                                if (error) return session->drop();
                                                read(session, exchange);
                                            });
        }
        read(session, exchange);
    }

private:
    static void read(const std::shared_ptr<Session>& session, std::shared_ptr<Exchange> exchange) {
        Session& s = *session;
        boost::beast::http::async_read(s.stream_, s.buffer_.flat(), *s.parser_,
                                       [session, exchange](boost::system::error_code error, std::size_t) {
                                           done(*session, exchange, error);
                                       });
    }

    static void done(Session& s, const std::shared_ptr<Exchange>& exchange, boost::system::error_code error) {
        ServerState::done_waiting(s);
        s.limit_.stop();
        if (s.body_timed_out_) return s.refuse(408);
        if (s.body_ && s.body_->fault() != BodyKeeper::Fault::none) return refuse(s);
        if (error && is_gone(error)) return s.drop();
        if (error) return s.refuse(400);
        if (s.body_) {
            exchange->request.body = s.body_->take();
            exchange->request.body_memory = s.body_->memory();
        }
        s.body_.reset();
        s.answer(exchange);
    }

    // A body the keeper would not take: too large, or more than the memory of unfinished heads has.
    static void refuse(Session& s) {
        const bool too_large = s.body_->fault() == BodyKeeper::Fault::too_large;
        s.body_.reset();
        if (too_large) return s.refuse(413);
        s.refuse_for_memory();
    }
};

}  // namespace jobhook
