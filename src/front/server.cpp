#include "front/server.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "front/discard_body.hpp"
#include "front/listen_address.hpp"
#include "front/request_target.hpp"
#include "logger.hpp"

namespace jobhook {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

void not_found(Context& context) {
    Reply& reply = context.reply;
    reply.status = 404;
    reply.set_header("Content-Type", "text/plain");
    reply.body = ByteBuffer("404 page not found");
    reply.written = true;
}

namespace {

// A read buffer larger than this is given back once its request is done, so that an idle
// connection holds little memory.
constexpr std::size_t kIdleBufferCapacity = 16 * 1024;

// One request with its reply, shared between the I/O thread and a job's thread.
struct Exchange {
    Request request;
    Reply reply;
    Context context{request, reply, {}, {}};
    bool keep_alive = true;
};

// Beast's own parse errors, as opposed to failures of the socket.
bool is_parse_error(error_code error) {
    return error.category() == http::make_error_code(http::error::bad_target).category();
}

// The peer closed or reset the connection, or the socket failed: nothing to answer.
bool is_gone(error_code error) {
    return error == http::error::end_of_stream || error == http::error::partial_message || !is_parse_error(error);
}

bool status_has_body(int status) { return !(status < 200 || status == 204 || status == 304); }

std::string serialize_head(const Reply& reply, bool keep_alive, unsigned request_version) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
    head += http::obsolete_reason(http::int_to_status(static_cast<unsigned>(reply.status)));
    head += "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (status_has_body(reply.status)) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!keep_alive)
        head += "Connection: close\r\n";
    else if (request_version == 10)
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

std::string client_address(const tcp::socket& socket) {
    error_code error;
    auto endpoint = socket.remote_endpoint(error);
    if (error) return {};
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// Writes the access line that the chain prepared, with one line per error recorded while serving.
void write_access_line(const Context& context) {
    if (context.access_line.empty()) return;
    std::vector<std::string> error_lines;
    std::vector<std::string_view> pieces{context.access_line};
    for (std::size_t i = 0; i < context.errors.size(); ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "Error #%02zu: ", i + 1);
        error_lines.push_back(number + context.errors[i] + "\n");
    }
    for (const auto& line : error_lines) pieces.push_back(line);
    write_whole(STDOUT_FILENO, pieces);
}

// Runs a chain and makes sure that nothing escapes it: a failure that no layer caught still ends
// in a 500 reply instead of taking the process down.
void run_guarded(const std::vector<Layer>& layers, const Handler& endpoint, Context& context) {
    try {
        run_chain(layers, endpoint, context);
    } catch (...) {
        if (!context.reply.written) {
            context.reply.status = 500;
            context.reply.body.clear();
        }
    }
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, const ServerSetup& setup) : socket_(std::move(socket)), setup_(setup) {}

    void start() {
        peer_ = client_address(socket_);
        read_head();
    }

private:
    void read_head() {
        parser_.emplace();
        // One byte more than allowed, so that a head of exactly the limit still parses.
        parser_->header_limit(static_cast<std::uint32_t>(kRequestHeadLimit + 1));
        parser_->body_limit(boost::none);
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](error_code error, std::size_t head_size) {
                                    self->on_head(error, head_size);
                                });
    }

    void on_head(error_code error, std::size_t head_size) {
        if (error == http::error::header_limit || (!error && head_size > kRequestHeadLimit))
            return refuse(431, "431 Request Header Fields Too Large");
        if (error && is_gone(error)) return close();
        if (error) return refuse(400, "400 Bad Request");

        if (parser_->is_done()) return dispatch();
        if (boost::beast::iequals(parser_->get()[http::field::expect], "100-continue") &&
            parser_->get().version() >= 11) {
            static const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
            return asio::async_write(socket_, asio::buffer(continue_line),
                                     [self = shared_from_this()](error_code write_error, std::size_t) {
                                         if (write_error) return self->close();
                                         self->read_body();
                                     });
        }
        read_body();
    }

    void read_body() {
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code error, std::size_t) {
            if (error && is_gone(error)) return self->close();
            if (error) return self->refuse(400, "400 Bad Request");
            self->dispatch();
        });
    }

    void dispatch() {
        auto exchange = std::make_shared<Exchange>();
        auto& message = parser_->get();
        Request& request = exchange->request;
        request.method = message.method_string();
        request.target = message.target();
        request.version = message.version();
        request.peer_address = peer_;
        for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
        exchange->keep_alive = message.keep_alive();
        parser_.reset();

        auto target = parse_request_target(request.target);
        if (!target) return refuse(400, "400 Bad Request");
        request.path = std::move(target->path);
        request.raw_query = std::move(target->raw_query);
        request.has_query = target->has_query;
        exchange->reply.omit_body = request.method == "HEAD";

        if (request.method == "GET")
            if (const std::size_t* route = setup_.router.match(request.path))
                return run_on_own_thread(exchange, setup_.endpoints[*route]);

        run_guarded(setup_.layers, not_found, exchange->context);
        write_reply(exchange);
    }

    // A job may run for minutes: it gets a thread of its own and hands its reply back to the
    // I/O thread when its chain has returned.
    void run_on_own_thread(const std::shared_ptr<Exchange>& exchange, const Handler& endpoint) {
        try {
            std::thread([self = shared_from_this(), exchange, &endpoint] {
                run_guarded(self->setup_.layers, endpoint, exchange->context);
                asio::post(self->socket_.get_executor(), [self, exchange] { self->write_reply(exchange); });
            }).detach();
        } catch (const std::system_error& failure) {
            std::string reason = failure.what();
            Handler cannot_start = [reason](Context&) {
                throw std::runtime_error("cannot start a thread for the request: " + reason);
            };
            run_guarded(setup_.layers, cannot_start, exchange->context);
            write_reply(exchange);
        }
    }

    void write_reply(const std::shared_ptr<Exchange>& exchange) {
        const Reply& reply = exchange->reply;
        auto head = std::make_shared<std::string>(
            serialize_head(reply, exchange->keep_alive, exchange->request.version));
        std::array<asio::const_buffer, 2> buffers{asio::buffer(*head), asio::const_buffer()};
        if (!reply.omit_body && status_has_body(reply.status))
            buffers[1] = asio::buffer(reply.body.data(), reply.body.size());
        asio::async_write(socket_, buffers,
                          [self = shared_from_this(), exchange, head](error_code error, std::size_t) {
                              self->after_reply(exchange, error);
                          });
    }

    void after_reply(const std::shared_ptr<Exchange>& exchange, error_code error) {
        if (error) exchange->context.errors.push_back("write tcp " + peer_ + ": " + error.message());
        write_access_line(exchange->context);
        if (error || !exchange->keep_alive) return close();
        if (buffer_.capacity() > kIdleBufferCapacity) buffer_.shrink_to_fit();
        read_head();
    }

    // Answers a request that cannot be served and closes the connection. The rest of what the
    // client sends is read and dropped first, so that closing does not reset the connection
    // before the client has read the answer.
    void refuse(int status, std::string_view text) {
        parser_.reset();
        buffer_.clear();
        buffer_.shrink_to_fit();
        auto reply = std::make_shared<std::string>(
            "HTTP/1.1 " + std::to_string(status) + " " +
            std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)))) +
            "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
            "\r\nConnection: close\r\n\r\n" + std::string(text));
        asio::async_write(socket_, asio::buffer(*reply), [self = shared_from_this(), reply](error_code error, std::size_t) {
            if (error) return self->close();
            error_code ignored;
            self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
            self->drain_then_close(0);
        });
    }

    void drain_then_close(std::size_t drained) {
        constexpr std::size_t kMostDrained = 4 * 1024 * 1024;
        if (drained > kMostDrained) return close();
        socket_.async_read_some(asio::buffer(drain_scratch_),
                                [self = shared_from_this(), drained](error_code error, std::size_t n) {
                                    if (error) return self->close();
                                    self->drain_then_close(drained + n);
                                });
    }

    void close() {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    const ServerSetup& setup_;
    boost::beast::flat_buffer buffer_{kRequestHeadLimit + 64 * 1024};
    std::optional<http::request_parser<DiscardBody>> parser_;
    std::string peer_;
    std::array<char, 512> drain_scratch_{};
};

// Failures of accept that pass: the server pauses and tries again.
bool is_temporary(error_code error) {
    static const std::array kTemporary{EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED, ECONNRESET,
                                       EAGAIN, EINTR, EPROTO, ETIMEDOUT, EPERM};
    return error.category() == boost::system::system_category() &&
           std::find(kTemporary.begin(), kTemporary.end(), error.value()) != kTemporary.end();
}

std::string pause_text(std::chrono::milliseconds pause) {
    return pause < std::chrono::seconds(1) ? std::to_string(pause.count()) + "ms"
                                           : std::to_string(pause.count() / 1000) + "s";
}

class Listener {
public:
    Listener(asio::io_context& io, const ServerSetup& setup) : io_(io), acceptor_(io), pause_timer_(io), setup_(setup) {}

    std::string open(const tcp::endpoint& endpoint) {
        error_code error;
        auto fail = [&](std::string_view what) {
            return "listen tcp " + (setup_.listen.empty() ? std::string(":80") : setup_.listen) + ": " +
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

    void accept() {
        acceptor_.async_accept([this](error_code error, tcp::socket socket) {
            if (!error) {
                pause_ = {};
                std::make_shared<Connection>(std::move(socket), setup_)->start();
                return accept();
            }
            if (is_temporary(error)) {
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
    io.run();
    return listener.failure().empty() ? "http: server stopped" : listener.failure();
}

}  // namespace jobhook
