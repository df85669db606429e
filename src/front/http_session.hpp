#pragma once
// One connection of the HTTP server, over any Asio stream. It only moves bytes: the head scanner
// says where a request head ends, the dispatch decision what the request gets; a job's chain runs
// on a thread of its own, every other chain inline on the I/O thread, since it never blocks.
//
// One thread at a time owns a connection: the I/O thread while it waits for a head, reads one,
// reads a body, answers without a job or refuses; a job's thread from the start of the job until
// it hands the connection back. The limits on unfinished heads (time and memory) hold on the I/O
// thread only, where every head that is not taken whole at once is read.
//
// A stop closes the connections that wait for a head or a body on the I/O thread, drops every head
// that comes whole afterwards, and lets a running job finish and answer with "Connection: close".
#include <poll.h>

#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "front/debug_lines.hpp"
#include "front/dispatch.hpp"
#include "front/exchange.hpp"
#include "front/head_budget.hpp"
#include "front/head_scanner.hpp"
#include "front/read_buffer.hpp"
#include "front/redirect.hpp"
#include "front/request_parser.hpp"
#include "front/request_threads.hpp"
#include "front/server.hpp"
#include "log/logger.hpp"

namespace jobhook {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>>, public HeadWaiter {
public:
    HttpSession(Stream stream, const ServerSetup& setup, std::string peer_address)
        : stream_(std::move(stream)), timer_(stream_.get_executor()), setup_(setup), peer_(std::move(peer_address)) {}

    void start() { read_head(); }

    void close_for_stop() override { drop(); }

private:
    enum class Phase {
        idle,           // waiting for the first byte of the next head
        reading_head,   // part of a head has come; its time and memory are counted
        reading_body,
        answering,      // a chain runs or its reply is being written
        running_job,    // on the job's own thread
        refusing,       // a refusal is written and what the client still sends is dropped
        closed,
    };

    // A job to run and the request it runs for; the request holds the route table it was routed by.
    struct JobRequest {
        std::shared_ptr<Exchange> exchange;
        std::size_t route = 0;
    };

    // Only a real socket can be polled, cancelled and half closed; the in-memory stream of the
    // tests and the fuzzer has no time limits.
    static constexpr bool kSocket = std::is_same_v<Stream, tcp::socket>;

    // Everything the session serves by, read through this one place.
    const ServerSetup& setup() const { return setup_; }

    // ---- Reading a head (I/O thread) ----

    // Starts on the next head; bytes already buffered are its beginning.
    void read_head() {
        if (setup().state->stopping()) return drop();
        phase_ = Phase::idle;
        scanner_.emplace(kRequestHeadLimit);
        if (buffer_.bytes().empty()) return read_more_head();
        if (begin_head()) scan(buffer_.bytes());
    }

    // The first bytes of a head have come: its time starts, and its buffer counts against what
    // all unfinished heads may hold. False when it has been refused.
    bool begin_head() {
        phase_ = Phase::reading_head;
        start_timer(setup().head_timeout);
        if (buffer_.hold_for_head(head_memory_bytes())) return true;
        refuse_for_memory();
        return false;
    }

    std::size_t head_memory_bytes() const { return head_memory_limit(setup().head_memory_mib); }

    void refuse_for_memory() {
        if (unfinished_heads().refusal_record_due(std::chrono::steady_clock::now()))
            log_record({"Refused a request head: unfinished heads hold " + std::to_string(setup().head_memory_mib) +
                        " MiB"});
        refuse(503);
    }

    void scan(std::string_view bytes) {
        HeadVerdict verdict = scanner_->feed(bytes);
        switch (verdict.kind) {
            case HeadVerdict::Kind::need_more: return read_more_head();
            case HeadVerdict::Kind::refuse: return refuse(verdict.status);
            case HeadVerdict::Kind::complete: return on_head(verdict.head_size);
        }
    }

    // A long head is read in ever larger pieces.
    void read_more_head() {
        auto room = buffer_.room(head_memory_bytes());
        if (!room) return refuse_for_memory();
        if (room->size() == 0) return refuse(431);  // a head never fills the buffer; should it, it is too long
        setup().state->waiting(*this);
        stream_.async_read_some(*room, [self = this->shared_from_this()](error_code error, std::size_t n) {
            self->on_read(error, n);
        });
    }

    void on_read(error_code error, std::size_t n) {
        ServerState::done_waiting(*this);
        if (setup().state->stopping()) return drop();
        buffer_.commit(n);
        if (head_timed_out_) return refuse(408);
        if (error) return drop();  // the client left, or the stream failed, before the head's end
        if (phase_ == Phase::idle && !begin_head()) return;
        std::string_view all = buffer_.bytes();
        scan(all.substr(all.size() - n));
    }

    void on_head(std::size_t head_size) {
        stop_timer();
        parser_.emplace();
        Arrival arrival = arrive(*parser_, buffer_.bytes().substr(0, head_size));
        if (arrival.decision.kind == Dispatch::Kind::refuse) return refuse(arrival.decision.status);
        buffer_.consume(head_size);
        buffer_.head_done();
        if (parser_->is_done()) return answer(arrival.exchange, arrival.decision);
        read_body(arrival.exchange, arrival.decision);
    }

    // ---- The body, read and dropped (I/O thread) ----

    void read_body(std::shared_ptr<Exchange> exchange, Dispatch decision) {
        phase_ = Phase::reading_body;
        setup().state->waiting(*this);
        auto on_body = [self = this->shared_from_this(), exchange, decision](error_code error, std::size_t) {
            ServerState::done_waiting(*self);
            if (error && is_gone(error)) return self->drop();
            if (error) return self->refuse(400);
            self->answer(exchange, decision);
        };
        if (boost::beast::iequals(exchange->request.header("Expect"), "100-continue") &&
            exchange->request.version >= 11) {
            static const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
            return asio::async_write(stream_, asio::buffer(continue_line),
                                     [self = this->shared_from_this(), on_body](error_code error, std::size_t) {
                                         if (error) return self->drop();
                                         http::async_read(self->stream_, self->buffer_.flat(), *self->parser_, on_body);
                                     });
        }
        http::async_read(stream_, buffer_.flat(), *parser_, on_body);
    }

    // ---- Answering (I/O thread) ----

    void answer(const std::shared_ptr<Exchange>& exchange, const Dispatch& decision) {
        parser_.reset();
        // A request read whole only after a stop began is dropped like one still being read.
        if (setup().state->stopping()) return drop();
        phase_ = Phase::answering;
        switch (decision.kind) {
            case Dispatch::Kind::run_job:
                if (!start_job(*exchange)) return drop();
                return run_on_own_thread({exchange, decision.route});
            case Dispatch::Kind::redirect: return redirect(exchange);
            case Dispatch::Kind::refuse: return refuse(decision.status);
            case Dispatch::Kind::unmatched: break;
        }
        exchange->unmatched = true;
        run_guarded(setup().layers, not_found, exchange->context);
        write_reply(exchange);
    }

    // No layer runs for the redirect: it gets no access line and no CORS header.
    void redirect(const std::shared_ptr<Exchange>& exchange) {
        const Request& request = exchange->request;
        SlashRedirect redirect = trailing_slash_redirect(request.path, request.raw_query, request.has_query,
                                                         request.header("X-Forwarded-Prefix"));
        if (setup().debug) write_text(STDOUT_FILENO, redirect_debug_line(redirect));
        exchange->reply = std::move(redirect.reply);
        exchange->reply.omit_body = false;
        write_reply(exchange);
    }

    // From the I/O thread: never blocks it on a client that does not read.
    void write_reply(const std::shared_ptr<Exchange>& exchange) {
        if (setup().state->stopping()) exchange->keep_alive = false;
        auto head = std::make_shared<std::string>(
            serialize_head(exchange->reply, exchange->keep_alive, exchange->request.version));
        asio::async_write(stream_, reply_buffers(*exchange, *head),
                          [self = this->shared_from_this(), exchange, head](error_code error, std::size_t) {
                              if (self->finish_reply(*exchange, error)) self->read_head();
                          });
    }

    static std::array<asio::const_buffer, 2> reply_buffers(const Exchange& exchange, const std::string& head) {
        const Reply& reply = exchange.reply;
        std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::const_buffer()};
        if (!reply.omit_body && status_has_body(reply.status))
            buffers[1] = asio::buffer(reply.body.data(), reply.body.size());
        return buffers;
    }

    // ---- A job on its own thread ----

    // A job may run for minutes: it gets a thread of its own, which also writes the reply and
    // looks for the connection's next request. The work guard keeps the I/O loop from running out
    // of work meanwhile; the thread lets go of the session first and of the guard last, so that
    // once the loop has run dry no thread holds anything of the session.
    void run_on_own_thread(JobRequest job) {
        phase_ = Phase::running_job;
        try {
            run_on_request_thread([self = this->shared_from_this(), job,
                                   work = asio::make_work_guard(stream_.get_executor())]() mutable {
                self->serve_jobs_here(std::move(job));
                self.reset();
                work.reset();
            });
        } catch (const std::system_error& failure) {
            phase_ = Phase::answering;
            std::string reason = failure.what();
            Handler cannot_start = [reason](Context&) {
                throw std::runtime_error("cannot start a thread for the request: " + reason);
            };
            run_guarded(setup().layers, cannot_start, job.exchange->context);
            setup().state->job_ended();
            write_reply(job.exchange);
        }
    }

    // Runs a job and writes its reply from the request's own thread, which nothing else waits for:
    // a client that reads slowly holds only this thread, and the I/O thread is not woken to write.
    // While the connection's next requests are jobs that come at once, it runs them too.
    void serve_jobs_here(JobRequest job) {
        while (true) {
            Exchange& exchange = *job.exchange;
            run_guarded(setup().layers, exchange.routes->endpoints[job.route], exchange.context);
            setup().state->job_ended();
            if (setup().state->stopping()) exchange.keep_alive = false;
            const std::string head = serialize_head(exchange.reply, exchange.keep_alive, exchange.request.version);
            error_code error;
            asio::write(stream_, reply_buffers(exchange, head), error);
            if (!finish_reply(exchange, error)) return;
            job.exchange.reset();

            std::optional<JobRequest> next = next_job_here();
            if (!next) return;
            job = std::move(*next);
        }
    }

    // A client that keeps its connection open usually sends its next request at once. Waiting a
    // moment for it here, rather than handing the connection back to the I/O thread, spares the
    // hand-over both ways: the I/O thread's wake-up and the request thread's. A job whose head has
    // come whole, without a body, is run here; for anything else the connection goes back to the
    // I/O thread, which starts on the buffered bytes afresh, and this thread touches nothing of
    // the session any more.
    std::optional<JobRequest> next_job_here() {
        if constexpr (kSocket) {
            constexpr int kWaitMilliseconds = 5;
            pollfd ready{.fd = stream_.native_handle(), .events = POLLIN, .revents = 0};
            if (buffer_.bytes().empty() && ::poll(&ready, 1, kWaitMilliseconds) > 0) {
                error_code error;
                // Nothing of a head is counted yet: the room is that of an idle buffer.
                std::size_t n = stream_.read_some(*buffer_.room(0), error);
                if (!error) buffer_.commit(n);  // a failed read is met again by the I/O thread's
            }
        }
        if (auto job = whole_job_in_buffer()) return job;
        phase_ = Phase::idle;
        asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->read_head(); });
        return std::nullopt;
    }

    std::optional<JobRequest> whole_job_in_buffer() {
        if (buffer_.bytes().empty()) return std::nullopt;
        HeadVerdict verdict = HeadScanner(kRequestHeadLimit).feed(buffer_.bytes());
        if (verdict.kind != HeadVerdict::Kind::complete) return std::nullopt;
        RequestParser parser;
        Arrival arrival = arrive(parser, buffer_.bytes().substr(0, verdict.head_size));
        if (arrival.decision.kind != Dispatch::Kind::run_job || !parser.is_done()) return std::nullopt;
        if (!start_job(*arrival.exchange)) return std::nullopt;  // the I/O thread drops it
        buffer_.consume(verdict.head_size);
        return JobRequest{std::move(arrival.exchange), arrival.decision.route};
    }

    // A head read whole, routed by the route table in force now, which its request keeps.
    Arrival arrive(RequestParser& parser, std::string_view head) {
        std::shared_ptr<const RouteTable> routes = setup().routes.get();
        Arrival arrival = receive_head(parser, head, peer_, routes->router);
        if (arrival.exchange) arrival.exchange->routes = std::move(routes);
        return arrival;
    }

    // Counts the job among the running ones; false once a stop has begun.
    bool start_job(Exchange& exchange) {
        exchange.job = setup().state->begin_job();
        exchange.context.server = setup().state;
        exchange.context.binding_owner = exchange.routes;
        return exchange.job;
    }

    // ---- After a reply (the thread that wrote it) ----

    // Notes a failed write, writes the access line, and closes the connection unless it is kept
    // open; true when it is.
    bool finish_reply(Exchange& exchange, error_code error) {
        if (error) {
            std::string text = "write tcp " + peer_ + ": " + error.message();
            if (setup().debug && exchange.unmatched) write_text(STDOUT_FILENO, not_found_write_debug_line(text));
            exchange.context.errors.push_back(std::move(text));
        }
        write_access_line(exchange.context);
        const bool open = !error && exchange.keep_alive;
        if (!open)
            close();
        else
            buffer_.trim();
        // Last: the end of the last job during a stop ends the process.
        if (exchange.job) setup().state->end_job();
        return open;
    }

    // ---- Refusing and closing (I/O thread) ----

    // Answers a request that cannot be served and closes the connection. What the client still
    // sends is read and dropped first, so that closing does not reset the connection before the
    // client has read the answer; for at most 4 MiB and the time a head may take.
    void refuse(int status) {
        stop_timer();
        phase_ = Phase::refusing;
        parser_.reset();
        buffer_.release();
        auto reply = std::make_shared<std::string>(refusal(status));
        asio::async_write(stream_, asio::buffer(*reply), [self = this->shared_from_this(), reply](error_code error, std::size_t) {
            if (error) return self->drop();
            self->shutdown_send();
            self->start_timer(self->setup().head_timeout);
            self->drain_then_close(0);
        });
    }

    void drain_then_close(std::size_t drained) {
        constexpr std::size_t kMostDrained = 4 * 1024 * 1024;
        if (drained > kMostDrained) return drop();
        stream_.async_read_some(asio::buffer(discarded()), [self = this->shared_from_this(), drained](error_code error, std::size_t n) {
            if (error) return self->drop();
            self->drain_then_close(drained + n);
        });
    }

    // Where drained bytes go. Shared by every connection, so that a flood of refused clients
    // costs no memory: only the I/O thread drains.
    static std::array<char, 64 * 1024>& discarded() {
        static std::array<char, 64 * 1024> bytes;
        return bytes;
    }

    // Ends the connection from the I/O thread, timer and head buffer included.
    void drop() {
        ServerState::done_waiting(*this);
        stop_timer();
        buffer_.release();
        close();
    }

    void shutdown_send() {
        if constexpr (kSocket) {
            error_code ignored;
            stream_.shutdown(Stream::shutdown_send, ignored);
        }
    }

    // Closes the stream; from whichever thread owns the connection.
    void close() {
        phase_ = Phase::closed;
        if constexpr (kSocket) {
            error_code ignored;
            stream_.shutdown(Stream::shutdown_both, ignored);
            stream_.close(ignored);
        } else {
            stream_.close();
        }
    }

    // ---- The timer of a head, and of a refusal's draining (I/O thread) ----

    // A wait that ends after its phase has passed finds the serial changed and does nothing; it
    // reads nothing else of the session, which may then belong to a job's thread.
    void start_timer(std::chrono::nanoseconds limit) {
        if constexpr (kSocket) {
            ++timer_serial_;
            timer_.expires_after(limit);
            timer_.async_wait([self = this->shared_from_this(), serial = timer_serial_](error_code error) {
                if (!error && serial == self->timer_serial_) self->on_timer();
            });
        }
    }

    void stop_timer() {
        if constexpr (kSocket) {
            ++timer_serial_;
            timer_.cancel();
        }
    }

    void on_timer() {
        if (phase_ == Phase::reading_head) {
            // The pending read ends at once and answers 408.
            head_timed_out_ = true;
            error_code ignored;
            stream_.cancel(ignored);
        } else if (phase_ == Phase::refusing) {
            drop();
        }
    }

    Stream stream_;
    asio::steady_timer timer_;
    std::uint64_t timer_serial_ = 0;
    const ServerSetup& setup_;
    std::string peer_;
    Phase phase_ = Phase::idle;
    ReadBuffer buffer_{kRequestHeadLimit + 64 * 1024};
    std::optional<HeadScanner> scanner_;
    bool head_timed_out_ = false;
    std::optional<RequestParser> parser_;
};

}  // namespace jobhook
