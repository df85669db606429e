/*
 * Holds the steps from a whole head to a written reply. receive_head() makes the Exchange,
 * run_guarded() runs its chain, and serialize_head() and reply_buffers() prepare what goes out.
 * Refusals skip the chain: they build a Reply of their own and end in one string that closes the
 * connection. status_has_body() decides for both the Content-Length line and the body bytes, so
 * the two agree on the status.
 */
#include "http/exchange.hpp"

#include <unistd.h>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <cstdio>

#include "log/logger.hpp"

namespace jobhook {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// The reason phrase of a status; 413 under its current name (RFC 9110), which Beast predates.
std::string_view reason_phrase(int status) {
    if (status == 413) return "Content Too Large";
    return http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
}

}  // namespace

Taken receive_head(RequestParser& parser, std::string_view head, std::string_view peer_address,
                   const Dispatcher& dispatch) {
    if (parser.put_head(head)) return std::unexpected(400);
    // Its context refers to its own request and reply, so the Exchange is built in place and
    // shared by pointer instead of being copied.
    auto exchange = std::make_shared<Exchange>();
    Request& request = exchange->request;
    request = std::move(parser.request);
    request.peer_address = peer_address;
    request.client_address = request.peer_address;
    exchange->keep_alive = parser.keep_alive();
    exchange->reply.omit_body = request.method == "HEAD";
    // The request must be filled in by now, since the dispatcher decides from it and may rewrite
    // it.
    exchange->handling = dispatch(request);
    if (exchange->handling.kind == Handling::Kind::refuse) return std::unexpected(exchange->handling.status);
    return exchange;
}

bool status_has_body(int status) { return !(status < 200 || status == 204 || status == 304); }

std::string serialize_head(const Reply& reply, bool keep_alive, unsigned request_version) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
    head += reason_phrase(reply.status);
    head += "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    // omit_body is not asked here, so a reply to HEAD still states the length of the body it
    // leaves out.
    if (status_has_body(reply.status)) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    // HTTP/1.1 keeps connections open by default and needs a line only for closing; a 1.0 client
    // (version 10) has to be told that its connection stays open.
    if (!keep_alive)
        head += "Connection: close\r\n";
    else if (request_version == 10)
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

std::array<boost::asio::const_buffer, 2> reply_buffers(const Exchange& exchange, const std::string& head) {
    const Reply& reply = exchange.reply;
    // The buffers only point at the head and the reply's body, so both must stay alive and
    // unchanged until the write has ended. The second stays empty when no body is sent.
    std::array<boost::asio::const_buffer, 2> buffers{boost::asio::buffer(head), boost::asio::const_buffer()};
    if (!reply.omit_body && status_has_body(reply.status))
        buffers[1] = boost::asio::buffer(reply.body.data(), reply.body.size());
    return buffers;
}

std::string refusal(int status, std::string_view text) {
    Reply reply;
    commit_text(reply, status, text);
    return serialize_head(reply, false, 11) + std::string(reply.body.view());
}

std::string refusal(int status) {
    return refusal(status, std::to_string(status) + " " + std::string(reason_phrase(status)));
}

std::string write_error_text(std::string_view peer_address, error_code error) {
    return "write tcp " + std::string(peer_address) + ": " + error.message();
}

bool is_parse_error(error_code error) {
    // Any Beast HTTP error would do here: only its category is compared.
    return error.category() == http::make_error_code(http::error::bad_target).category();
}

bool is_gone(error_code error) {
    // The first two belong to Beast's category but mean that the peer stopped sending. A code that
    // holds no error also gives true, so callers check for an error first.
    return error == http::error::end_of_stream || error == http::error::partial_message || !is_parse_error(error);
}

void run_guarded(Exchange& exchange, const Handler& handler) {
    try {
        run_chain(exchange.handling.layers, handler, exchange.context);
    } catch (...) {
        // Catches everything, including what is not a std::exception, as this may be the last
        // frame before a thread's end.
        exchange.reply.fail();
    }
}

void run_guarded(Exchange& exchange) { run_guarded(exchange, *exchange.handling.handler); }

void write_access_line(const Context& context) {
    if (context.access_line.empty()) return;
    std::vector<std::string> error_lines;
    for (std::size_t i = 0; i < context.errors.size(); ++i) {
        char number[32];
        // Numbers start at one with at least two digits: "Error #01: ".
        std::snprintf(number, sizeof number, "Error #%02zu: ", i + 1);
        error_lines.push_back(number + context.errors[i] + "\n");
    }
    std::vector<std::string_view> pieces{context.access_line};
    // Views are taken only once error_lines is complete, because its growth could move the strings
    // they point at.
    for (const auto& line : error_lines) pieces.push_back(line);
    write_whole(STDOUT_FILENO, pieces);
}

}  // namespace jobhook
