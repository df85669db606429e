#pragma once
// One connection of the HTTP server, over any Asio stream: reads request heads asynchronously,
// routes each request, runs its chain (a job route's on a thread of its own, every other chain
// inline, since it never blocks), and writes the reply once the chain has returned.
#include <poll.h>

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include "front/debug_lines.hpp"
#include "front/exchange.hpp"
#include "front/redirect.hpp"
#include "front/request_parser.hpp"
#include "front/request_target.hpp"
#include "front/request_threads.hpp"
#include "front/server.hpp"
#include "log/logger.hpp"

namespace jobhook {

// A read buffer larger than this is given back once its request is done, so that an idle
// connection holds little memory.
inline constexpr std::size_t kIdleBufferCapacity = 16 * 1024;

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>>, public HeadWaiter {
public:
    HttpSession(Stream stream, const ServerSetup& setup, std::string peer_address)
        : stream_(std::move(stream)), setup_(setup), peer_(std::move(peer_address)) {}

    void start() { read_head(); }

    void close_for_stop() override { close(); }

private:
    // Reads the next request head. The parser gets the first bytes at once, so that a request line
    // that is plainly wrong is refused without waiting for more. After that the parser would scan
    // everything buffered for the end of the head again on each read, which for a head of a
    // megabyte costs more than parsing it; so the end is looked for here, over the new bytes only,
    // and a fresh parser then takes the complete head in one go.
    void read_head() {
        start_parser();
        head_fed_ = false;
        head_scanned_ = 0;
        parse_head();
    }

    void start_parser() {
        parser_.emplace();
        // One byte more than allowed, so that a head of exactly the limit still parses.
        parser_->header_limit(static_cast<std::uint32_t>(kRequestHeadLimit + 1));
        parser_->body_limit(boost::none);
    }

    void parse_head() {
        std::string_view buffered(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        if (buffered.empty()) return read_more_head();
        if (head_fed_) {
            // The end of the head may straddle the previous read.
            std::size_t from = head_scanned_ < 3 ? 0 : head_scanned_ - 3;
            std::string_view window = buffered.substr(0, kRequestHeadLimit + 1);
            std::size_t end = window.find("\r\n\r\n", from);
            head_scanned_ = buffered.size();
            if (end == std::string_view::npos) {
                if (window.size() > kRequestHeadLimit) return on_head(http::error::header_limit, 0);
                return read_more_head();
            }
            start_parser();
        }
        head_fed_ = true;
        error_code error;
        std::size_t used = parser_->put(asio::buffer(buffered.data(), buffered.size()), error);
        // Short of a whole head the bytes stay where they are, for the parser that takes it whole.
        if (error == http::error::need_more) return read_more_head();
        buffer_.consume(used);
        on_head(error, used);
    }

    // Reads start on the I/O thread, where a stop finds the connections that wait for a request.
    void read_more_head() {
        asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->wait_for_head(); });
    }

    void wait_for_head() {
        if (setup_.state->stopping()) return close();
        // A long head is read in ever larger pieces.
        std::size_t room = std::clamp<std::size_t>(buffer_.size(), 512, 1024 * 1024);
        room = std::min(std::max(room, buffer_.capacity() - buffer_.size()), buffer_.max_size() - buffer_.size());
        if (room == 0) return on_head(http::error::header_limit, 0);
        auto on_read = [self = this->shared_from_this()](error_code error, std::size_t n) {
            ServerState::done_waiting(*self);
            self->buffer_.commit(n);
            if (error == asio::error::eof)
                error = self->parser_->got_some() ? http::error::partial_message : http::error::end_of_stream;
            if (error) return self->on_head(error, 0);
            self->parse_head();
        };
        setup_.state->waiting(*this);
        stream_.async_read_some(buffer_.prepare(room), std::move(on_read));
    }

    void on_head(error_code error, std::size_t head_size) {
        if (error == http::error::header_limit || (!error && head_size > kRequestHeadLimit))
            return refuse(431, "431 Request Header Fields Too Large");
        if (error && is_gone(error)) return close();
        if (error) return refuse(400, "400 Bad Request");

        if (parser_->is_done()) return dispatch();
        if (boost::beast::iequals(parser_->request.header("Expect"), "100-continue") &&
            parser_->request.version >= 11) {
            static const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
            return asio::async_write(stream_, asio::buffer(continue_line),
                                     [self = this->shared_from_this()](error_code write_error, std::size_t) {
                                         if (write_error) return self->close();
                                         self->read_body();
                                     });
        }
        read_body();
    }

    void read_body() {
        asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->wait_for_body(); });
    }

    void wait_for_body() {
        if (setup_.state->stopping()) return close();
        setup_.state->waiting(*this);
        http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](error_code error, std::size_t) {
            ServerState::done_waiting(*self);
            if (error && is_gone(error)) return self->close();
            if (error) return self->refuse(400, "400 Bad Request");
            self->dispatch();
        });
    }

    void dispatch() {
        // A request that has come whole after a stop began is dropped like one still being read.
        if (setup_.state->stopping()) return close();
        auto exchange = std::make_shared<Exchange>();
        Request& request = exchange->request;
        request = std::move(parser_->request);
        request.peer_address = peer_;
        exchange->keep_alive = parser_->keep_alive();
        parser_.reset();

        auto target = parse_request_target(request.target);
        if (!target) return refuse(400, "400 Bad Request");
        request.path = std::move(target->path);
        request.raw_query = std::move(target->raw_query);
        request.has_query = target->has_query;
        exchange->reply.omit_body = request.method == "HEAD";

        if (request.method == "GET") {
            std::shared_ptr<const RouteTable> routes = setup_.routes.get();
            if (const std::size_t* route = routes->router.match(request.path)) {
                if (!setup_.state->begin_job()) return close();
                exchange->job = true;
                exchange->routes = routes;
                return run_on_own_thread(exchange, routes->endpoints[*route]);
            }
            if (routes->router.has_trailing_slash_twin(request.path)) return redirect(exchange);
        }

        exchange->unmatched = true;
        run_guarded(setup_.layers, not_found, exchange->context);
        write_reply(exchange);
    }

    // No layer runs for the redirect: it gets no access line and no CORS header.
    void redirect(const std::shared_ptr<Exchange>& exchange) {
        const Request& request = exchange->request;
        SlashRedirect redirect = trailing_slash_redirect(request.path, request.raw_query, request.has_query,
                                                         request.header("X-Forwarded-Prefix"));
        if (setup_.debug) write_text(STDOUT_FILENO, redirect_debug_line(redirect));
        exchange->reply = std::move(redirect.reply);
        exchange->reply.omit_body = false;
        write_reply(exchange);
    }

    // A job may run for minutes: it gets a thread of its own, which also writes the reply and
    // starts the connection's next read. The work guard keeps the I/O loop from running out of
    // work meanwhile; the thread lets go of the session first and of the guard last, so that once
    // the loop has run dry no thread holds anything of the session.
    void run_on_own_thread(const std::shared_ptr<Exchange>& exchange, const Handler& endpoint) {
        if (next_job_here.session == this) {
            next_job_here.exchange = exchange;
            next_job_here.endpoint = &endpoint;
            return;
        }
        try {
            run_on_request_thread([self = this->shared_from_this(), exchange = exchange, &endpoint,
                                   work = asio::make_work_guard(stream_.get_executor())]() mutable {
                self->serve_jobs_here(std::move(exchange), &endpoint);
                self.reset();
                work.reset();
            });
        } catch (const std::system_error& failure) {
            std::string reason = failure.what();
            Handler cannot_start = [reason](Context&) {
                throw std::runtime_error("cannot start a thread for the request: " + reason);
            };
            run_guarded(setup_.layers, cannot_start, exchange->context);
            setup_.state->job_ended();
            write_reply(exchange);
        }
    }

    static std::array<asio::const_buffer, 2> reply_buffers(const Exchange& exchange, const std::string& head) {
        const Reply& reply = exchange.reply;
        std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::const_buffer()};
        if (!reply.omit_body && status_has_body(reply.status))
            buffers[1] = asio::buffer(reply.body.data(), reply.body.size());
        return buffers;
    }

    // From the I/O thread: never blocks it on a client that does not read.
    void write_reply(const std::shared_ptr<Exchange>& exchange) {
        if (setup_.state->stopping()) exchange->keep_alive = false;
        auto head = std::make_shared<std::string>(
            serialize_head(exchange->reply, exchange->keep_alive, exchange->request.version));
        asio::async_write(stream_, reply_buffers(*exchange, *head),
                          [self = this->shared_from_this(), exchange, head](error_code error, std::size_t) {
                              self->after_reply(exchange, error);
                          });
    }

    // Runs a job and writes its reply from the request's own thread, which nothing else waits for:
    // a client that reads slowly holds only this thread, and the I/O thread is not woken to write.
    // The session has no other operation under way meanwhile, so the thread then looks for the
    // connection's next request itself; while the requests it finds are jobs, it runs them too.
    void serve_jobs_here(std::shared_ptr<Exchange> exchange, const Handler* endpoint) {
        while (exchange) {
            run_guarded(setup_.layers, *endpoint, exchange->context);
            setup_.state->job_ended();
            if (setup_.state->stopping()) exchange->keep_alive = false;
            const std::string head =
                serialize_head(exchange->reply, exchange->keep_alive, exchange->request.version);
            error_code error;
            asio::write(stream_, reply_buffers(*exchange, head), error);
            bool open = finish_reply(*exchange, error);
            exchange.reset();
            if (!open) return;

            next_job_here = {.session = this};
            read_next_head_here();
            exchange = std::move(next_job_here.exchange);
            endpoint = next_job_here.endpoint;
            next_job_here = {};
        }
    }

    // A client that keeps its connection open usually sends its next request at once. Waiting a
    // moment for it here, rather than handing the connection back to the I/O thread, spares the
    // hand-over both ways: the I/O thread's wake-up and the request thread's. The head is parsed
    // here when it has come whole; a job found in it is left in next_job_here for the caller,
    // everything else goes on from the I/O thread, after which this thread touches nothing of the
    // session.
    void read_next_head_here() {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            constexpr int kWaitMilliseconds = 5;
            pollfd ready{.fd = stream_.native_handle(), .events = POLLIN, .revents = 0};
            if (buffer_.size() == 0 && ::poll(&ready, 1, kWaitMilliseconds) > 0) {
                error_code error;
                std::size_t room = std::max<std::size_t>(512, buffer_.capacity() - buffer_.size());
                std::size_t n = stream_.read_some(buffer_.prepare(room), error);
                if (!error) buffer_.commit(n);  // a failed read is met again by the I/O thread's
            }
        }
        read_head();
    }

    void after_reply(const std::shared_ptr<Exchange>& exchange, error_code error) {
        if (finish_reply(*exchange, error)) read_head();
    }

    // Notes a failed write, writes the access line, and closes the connection unless it is kept
    // open; true when it is.
    bool finish_reply(Exchange& exchange, error_code error) {
        if (error) {
            std::string text = "write tcp " + peer_ + ": " + error.message();
            if (setup_.debug && exchange.unmatched) write_text(STDOUT_FILENO, not_found_write_debug_line(text));
            exchange.context.errors.push_back(std::move(text));
        }
        write_access_line(exchange.context);
        const bool open = !error && exchange.keep_alive;
        if (!open)
            close();
        else if (buffer_.capacity() > kIdleBufferCapacity)
            buffer_.shrink_to_fit();
        // Last: the end of the last job during a stop ends the process.
        if (exchange.job) setup_.state->end_job();
        return open;
    }

    // Answers a request that cannot be served and closes the connection. The rest of what the
    // client sends is read and dropped first, so that closing does not reset the connection
    // before the client has read the answer.
    void refuse(int status, std::string_view text) {
        parser_.reset();
        buffer_.clear();
        buffer_.shrink_to_fit();
        auto reply = std::make_shared<std::string>(refusal(status, text));
        asio::async_write(stream_, asio::buffer(*reply), [self = this->shared_from_this(), reply](error_code error, std::size_t) {
            if (error) return self->close();
            self->shutdown_send();
            self->drain_then_close(std::make_shared<std::array<char, 4096>>(), 0);
        });
    }

    void drain_then_close(std::shared_ptr<std::array<char, 4096>> scratch, std::size_t drained) {
        constexpr std::size_t kMostDrained = 4 * 1024 * 1024;
        if (drained > kMostDrained) return close();
        stream_.async_read_some(asio::buffer(*scratch),
                                [self = this->shared_from_this(), scratch, drained](error_code error, std::size_t n) {
                                    if (error) return self->close();
                                    self->drain_then_close(scratch, drained + n);
                                });
    }

    void shutdown_send() {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            error_code ignored;
            stream_.shutdown(Stream::shutdown_send, ignored);
        }
    }

    void close() {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            error_code ignored;
            stream_.shutdown(Stream::shutdown_both, ignored);
            stream_.close(ignored);
        } else {
            stream_.close();
        }
    }

    // The job that read_next_head_here found, on the thread that looks for it.
    struct NextJob {
        const HttpSession* session = nullptr;
        std::shared_ptr<Exchange> exchange;
        const Handler* endpoint = nullptr;
    };
    static inline thread_local NextJob next_job_here;

    Stream stream_;
    const ServerSetup& setup_;
    boost::beast::flat_buffer buffer_{kRequestHeadLimit + 64 * 1024};
    std::optional<RequestParser> parser_;
    bool head_fed_ = false;         // the parser has seen the first bytes of the head
    std::size_t head_scanned_ = 0;  // bytes already searched for the end of the head
    std::string peer_;
};

}  // namespace jobhook
