#pragma once
// One request with its reply as the server carries it from the read of its head to the write of
// its reply, and the small pure pieces of that road.
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/chain.hpp"
#include "http/handling.hpp"
#include "http/request_parser.hpp"

namespace jobhook {

struct Exchange {
    Request request;
    Reply reply;
    Context context{request, reply, {}, {}};
    bool keep_alive = true;
    Handling handling;
};

// A whole head's request, or the status of its refusal.
using Taken = std::expected<std::shared_ptr<Exchange>, int>;

// Parses a whole head, as the head scanner found it, and asks the dispatcher what its request
// gets; the status of its refusal instead (400 for a head that does not parse). A body the head
// announces is read through the parser afterwards.
Taken receive_head(RequestParser& parser, std::string_view head, std::string_view peer_address,
                   const Dispatcher& dispatch);

// Whether a reply with this status carries a body (and a Content-Length).
bool status_has_body(int status);

// The status line and header lines of a reply, ended by the empty line.
std::string serialize_head(const Reply& reply, bool keep_alive, unsigned request_version);

// What goes out for a reply: its serialized head and, when the reply has one, its body.
std::array<boost::asio::const_buffer, 2> reply_buffers(const Exchange& exchange, const std::string& head);

// The whole reply to a request that cannot be served: status, a plain text and "Connection: close".
std::string refusal(int status, std::string_view text);
// The same with the status and its reason phrase as the text: "408 Request Timeout".
std::string refusal(int status);

// The error recorded for a reply that could not be written: "write tcp 127.0.0.1: Broken pipe".
std::string write_error_text(std::string_view peer_address, boost::system::error_code error);

// Beast's own parse errors, as opposed to failures of the stream.
bool is_parse_error(boost::system::error_code error);

// The peer closed or reset the connection, or the stream failed: nothing to answer.
bool is_gone(boost::system::error_code error);

// Runs the request's chain and makes sure that nothing escapes it: a failure that no layer caught
// still ends in a 500 reply instead of taking the process down.
void run_guarded(Exchange& exchange);
// The same with another handler in place of the request's own.
void run_guarded(Exchange& exchange, const Handler& handler);

// Writes the access line that the chain prepared, with one line per error recorded while serving.
void write_access_line(const Context& context);

}  // namespace jobhook
