#pragma once
// The part of a connection that a request served on a thread of its own drives. Such a request
// may run for minutes: its thread runs the chain, writes the reply, and looks for the connection's
// next request, so that a client that reads slowly holds only this thread and the I/O thread is
// not woken to write. The thread owns the connection from the start of the request until it hands
// it back to the I/O thread.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <string>
#include <system_error>

#include "http/exchange.hpp"
#include "http/head_scanner.hpp"
#include "http/read_buffer.hpp"
#include "http/request_threads.hpp"
#include "http/server_setup.hpp"
#include "http/stream_ops.hpp"

namespace jobhook {

// Session: the connection (HttpSession), whose friend this is.
template <class Session>
struct OwnThreadServing {
    // The work guard keeps the I/O loop from running out of work meanwhile; the thread lets go of
    // the session first and of the guard last, so that once the loop has run dry no thread holds
    // anything of the session.
    static void start(std::shared_ptr<Session> session, std::shared_ptr<Exchange> exchange) {
        try {
            run_on_request_thread([session, exchange,
                                   work = boost::asio::make_work_guard(session->stream_.get_executor())]() mutable {
                serve_here(*session, std::move(exchange));
                session.reset();
                work.reset();
            });
        } catch (const std::system_error& failure) {
            run_guarded(*exchange, thread_start_failure(failure));
            session->write_reply(exchange);
        }
    }

    // While the connection's next requests are ones to serve on a thread of their own and come at
    // once, this thread serves them too.
    static void serve_here(Session& session, std::shared_ptr<Exchange> exchange) {
        while (exchange) {
            run_guarded(*exchange);
            if constexpr (!kWritesOffLoop<decltype(session.stream_)>) {
                boost::asio::post(session.stream_.get_executor(),
                                  [self = session.shared_from_this(), exchange] { self->write_reply(exchange); });
                return;
            }
            if (session.setup().state->stopping()) exchange->keep_alive = false;
            const std::string head = serialize_head(exchange->reply, exchange->keep_alive, exchange->request.version);
            boost::system::error_code error;
            // A client that takes nothing for head_timeout loses its reply: it would hold this
            // thread, the handler's output and a stop for as long as it stays.
            write_within(session.stream_, reply_buffers(*exchange, head), session.setup().head_timeout, error);
            if (!session.finish_reply(*exchange, error)) return;
            exchange = next_request_here(session);
        }
    }

    // A client that keeps its connection open usually sends its next request at once. Waiting a
    // moment for it here, rather than handing the connection back to the I/O thread, spares the
    // hand-over both ways: the I/O thread's wake-up and the request thread's. A request for its own
    // thread whose head has come whole, without a body, is served here; any other whole head is
    // carried out by the I/O thread as one it read itself, and anything less is read on there.
    // Either way this thread then touches nothing of the session any more.
    static std::shared_ptr<Exchange> next_request_here(Session& session) {
        constexpr int kWaitMilliseconds = 5;
        ReadBuffer& buffer = session.buffer_;
        if (buffer.bytes().empty() && readable_within(session.stream_, kWaitMilliseconds)) {
            boost::system::error_code error;
            // Nothing of a head is counted yet: the room is that of an idle buffer.
            std::size_t n = session.stream_.read_some(*buffer.room(0), error);
            if (!error) buffer.commit(n);  // a failed read is met again by the I/O thread's
        }
        HeadVerdict verdict{HeadVerdict::Kind::need_more};
        if (!buffer.bytes().empty()) verdict = HeadScanner(kRequestHeadLimit).feed(buffer.bytes());
        if (verdict.kind != HeadVerdict::Kind::complete) {
            session.phase_ = Session::Phase::idle;
            boost::asio::post(session.stream_.get_executor(), [self = session.shared_from_this()] { self->read_head(); });
            return nullptr;
        }
        Taken taken = session.take_head(verdict.head_size);
        if (taken && (*taken)->handling.kind == Handling::Kind::own_thread && session.parser_->is_done() &&
            session.take_lease(**taken)) {
            session.parser_.reset();
            return std::move(*taken);
        }
        // A stop that has begun meanwhile is met there too.
        boost::asio::post(session.stream_.get_executor(), [self = session.shared_from_this(), taken = std::move(taken)]() mutable {
            self->carry_out(std::move(taken));
        });
        return nullptr;
    }
};

}  // namespace jobhook
