#pragma once
// One connection of the HTTP server, over any Asio stream. It only reads, asks, runs and writes: the
// head scanner says where a request head ends, the dispatcher what the request gets; a chain that may
// take long runs on a thread of its own, every other chain inline on the I/O thread, since it never
// blocks.
//
// One thread at a time owns a connection: the I/O thread while it waits for a head, reads one,
// reads a body, answers inline or refuses; a request's own thread from the start of the request until
// it hands the connection back. The limits on unfinished heads (time and memory) hold on the I/O
// thread only, where every head that is not taken whole at once is read. Nothing waits on a client
// without a bound: an idle connection is closed after `idle_timeout`, a body must come within
// `head_timeout` of its head, and a reply write that makes no progress for `head_timeout` is
// given up.
//
// Three roads live in files of their own: the TLS handshake of an HTTPS connection
// (tls_handshake.hpp), reading a request's body (body_reading.hpp) and serving a request on a
// thread of its own (own_thread.hpp).
//
// A stop closes the connections that wait for a head or a body on the I/O thread, drops every head
// that comes whole afterwards, and lets a request on its own thread finish and answer with
// "Connection: close".
#include <boost/asio/write.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "http/body_keeper.hpp"
#include "http/body_reading.hpp"
#include "http/exchange.hpp"
#include "http/head_budget.hpp"
#include "http/head_scanner.hpp"
#include "http/own_thread.hpp"
#include "http/read_buffer.hpp"
#include "http/request_lease.hpp"
#include "http/request_parser.hpp"
#include "http/server_setup.hpp"
#include "http/stream_ops.hpp"
#include "http/tls_handshake.hpp"

namespace jobhook {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>>, public HeadWaiter {
public:
    HttpSession(Stream stream, const ServerSetup& setup, std::string peer_address)
        : stream_(std::move(stream)), limit_(stream_), setup_(setup), peer_(std::move(peer_address)) {
        setup_.state->connection_opened();
    }
    ~HttpSession() { setup_.state->connection_closed(); }

    void start() {
        if constexpr (kIsTls<Stream>) return Handshake::start(this->shared_from_this());
        read_head();
    }

    void close_for_stop() override { drop(); }
    bool idle() const override { return phase_ == Phase::idle; }

private:
    // The longer roads of a connection, each in a file of its own.
    using Handshake = TlsHandshake<HttpSession>;
    using BodyRead = BodyReading<HttpSession>;
    using OwnThread = OwnThreadServing<HttpSession>;
    friend Handshake;
    friend BodyRead;
    friend OwnThread;

    // What the I/O thread's reads and timer do depend on.
    enum class Phase {
        handshaking,   // TLS: the handshake must end within head_timeout of the connection's start
        idle,          // waiting for the first byte of the next head: nothing is counted but the time
        reading_head,  // part of a head has come; its time and memory are counted
        reading_body,  // the body is read; its time is counted
        serving,       // a chain runs, or its reply is written from a request's own thread
        writing,       // a reply is written from the I/O thread; its time is counted
        refusing,      // a refusal is written and what the client still sends is dropped
    };

    // Everything the session serves by, read through this one place.
    const ServerSetup& setup() const { return setup_; }

    // ---- Reading a head (I/O thread) ----

    // Starts on the next head; bytes already buffered are its beginning.
    void read_head() {
        if (setup().state->stopping()) return drop();
        phase_ = Phase::idle;
        scanner_.emplace(kRequestHeadLimit);
        if (buffer_.bytes().empty()) {
            limit_wait(setup().idle_timeout);
            return read_more_head();
        }
        if (begin_head()) scan(buffer_.bytes());
    }

    // The first bytes of a head have come: its time starts, and its buffer counts against what
    // all unfinished heads may hold. False when it has been refused.
    bool begin_head() {
        phase_ = Phase::reading_head;
        limit_wait(setup().head_timeout);
        if (buffer_.hold_for_head(head_memory_bytes())) return true;
        refuse_for_memory();
        return false;
    }

    std::size_t head_memory_bytes() const { return head_memory_limit(setup().head_memory_mib); }

    void refuse_for_memory() {
        if (setup().head_memory_full) setup().head_memory_full();
        refuse(503);
    }

    void scan(std::string_view bytes) {
        HeadVerdict verdict = scanner_->feed(bytes);
        switch (verdict.kind) {
            case HeadVerdict::Kind::need_more: return read_more_head();
            case HeadVerdict::Kind::refuse: return refuse(verdict.status);
            case HeadVerdict::Kind::complete: limit_.stop(); return carry_out(take_head(verdict.head_size));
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

    // ---- A whole head: what its request gets (the thread that owns the connection) ----

    // Parses the buffered head of head_size bytes and asks the dispatcher; the status of its
    // refusal instead. The head leaves the buffer; a body it announces is read through parser_.
    Taken take_head(std::size_t head_size) {
        phase_ = Phase::serving;
        parser_ = std::make_unique<RequestParser>();
        Taken taken = receive_head(*parser_, buffer_.bytes().substr(0, head_size), peer_, setup().dispatch);
        buffer_.consume(head_size);
        buffer_.head_done();
        return taken;
    }

    // On the I/O thread: reads the body if there is one, then refuses, runs inline or starts its own thread.
    void carry_out(Taken taken) {
        if (!taken) return refuse(taken.error());
        if (!parser_->is_done()) return BodyRead::start(this->shared_from_this(), std::move(*taken));
        answer(*taken);
    }

    // ---- Answering (I/O thread) ----

    void answer(const std::shared_ptr<Exchange>& exchange) {
        phase_ = Phase::serving;
        parser_.reset();
        // A request read whole only after a stop began is dropped like one still being read.
        if (setup().state->stopping()) return drop();
        if (exchange->handling.kind == Handling::Kind::own_thread) {
            if (!take_lease(*exchange)) return drop();
            return OwnThread::start(this->shared_from_this(), exchange);
        }
        run_guarded(*exchange);
        write_reply(exchange);
    }

    // From the I/O thread: never blocks it on a client that does not read, and gives up on one
    // that has not taken the reply within head_timeout.
    void write_reply(const std::shared_ptr<Exchange>& exchange) {
        if (setup().state->stopping()) exchange->keep_alive = false;
        auto head = std::make_shared<std::string>(
            serialize_head(exchange->reply, exchange->keep_alive, exchange->request.version));
        phase_ = Phase::writing;
        limit_wait(setup().head_timeout);
        asio::async_write(stream_, reply_buffers(*exchange, *head),
                          [self = this->shared_from_this(), exchange, head](error_code error, std::size_t) {
                              self->limit_.stop();
                              if (self->finish_reply(*exchange, error)) self->read_head();
                          });
    }

    // A request served on its own thread holds a lease until its reply is out; false once a stop
    // has begun.
    bool take_lease(Exchange& exchange) {
        exchange.context.lease = RequestLease::take(setup().state, exchange.handling.keep);
        return exchange.context.lease != nullptr;
    }

    // ---- After a reply (the thread that wrote it) ----

    // Notes a failed write, writes the access line, and closes the connection unless it is kept
    // open; true when it is.
    bool finish_reply(Exchange& exchange, error_code error) {
        if (error) {
            std::string text = write_error_text(peer_, error);
            if (exchange.handling.on_write_failure) exchange.handling.on_write_failure(text);
            exchange.context.errors.push_back(std::move(text));
        }
        write_access_line(exchange.context);
        const bool open = !error && exchange.keep_alive;
        if (!open)
            close_stream(stream_);
        else
            buffer_.trim();
        // Last: the end of the last lease during a stop ends the serving.
        exchange.context.lease.reset();
        return open;
    }

    // ---- Refusing and closing (I/O thread) ----

    // Answers a request that cannot be served and closes the connection. What the client still
    // sends is read and dropped first, so that closing does not reset the connection before the
    // client has read the answer; for at most 4 MiB and the time a head may take.
    void refuse(int status) {
        if (setup().refused) setup().refused(status);
        phase_ = Phase::refusing;
        limit_wait(setup().head_timeout);
        parser_.reset();
        buffer_.release();
        auto reply = std::make_shared<std::string>(refusal(status));
        asio::async_write(stream_, asio::buffer(*reply), [self = this->shared_from_this(), reply](error_code error, std::size_t) {
            if (error) return self->drop();
            shutdown_send(self->stream_);
            self->limit_wait(self->setup().head_timeout);
            self->drain_then_close(0);
        });
    }

    void drain_then_close(std::size_t drained) {
        constexpr std::size_t kMostDrained = 4 * 1024 * 1024;
        if (drained > kMostDrained) return drop();
        stream_.async_read_some(asio::buffer(discarded_bytes()),
                                [self = this->shared_from_this(), drained](error_code error, std::size_t n) {
                                    if (error) return self->drop();
                                    self->drain_then_close(drained + n);
                                });
    }

    // Ends the connection from the I/O thread, time limit and head buffer included.
    void drop() {
        ServerState::done_waiting(*this);
        limit_.stop();
        buffer_.release();
        close_stream(stream_);
    }

    // ---- Time limits (I/O thread) ----

    // A head or a body must come whole in time: the pending read ends at once and answers 408. A
    // connection idle for too long, and a refusal's draining, end with the connection; a reply
    // write that is not done in time fails.
    void limit_wait(std::chrono::nanoseconds limit) {
        limit_.start(limit, this->shared_from_this(), [](HttpSession& self) {
            switch (self.phase_) {
                case Phase::handshaking: self.handshake_timed_out_ = true; return cancel_stream(self.stream_);
                case Phase::reading_head: self.head_timed_out_ = true; return cancel_stream(self.stream_);
                case Phase::reading_body: self.body_timed_out_ = true; return cancel_stream(self.stream_);
                case Phase::writing: return cancel_stream(self.stream_);
                case Phase::idle:
                case Phase::refusing: return self.drop();
                case Phase::serving: return;
            }
        });
    }

    Stream stream_;
    WaitLimit<Stream> limit_;
    const ServerSetup& setup_;
    std::string peer_;
    Phase phase_ = Phase::idle;
    ReadBuffer buffer_{kRequestHeadLimit + 64 * 1024};
    std::optional<HeadScanner> scanner_;
    bool handshake_timed_out_ = false;
    bool head_timed_out_ = false;
    bool body_timed_out_ = false;
    // Held only while a request is read: an idle keep-alive connection costs no parser.
    std::unique_ptr<RequestParser> parser_;
    std::unique_ptr<BodyKeeper> body_;  // the body being kept, while it is read
};

}  // namespace jobhook
