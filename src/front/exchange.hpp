#pragma once
// One request with its reply as the server carries it from the read of its head to the write of
// its reply, and the small pure pieces of that road.
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "front/chain.hpp"
#include "front/dispatch.hpp"
#include "front/request_parser.hpp"
#include "front/route_table.hpp"

namespace jobhook {

struct Exchange {
    Request request;
    Reply reply;
    Context context{request, reply, {}, {}};
    bool keep_alive = true;
    bool unmatched = false;  // answered by the unmatched chain
    bool job = false;        // a job route's request, counted among the running jobs until it ends
    std::shared_ptr<const RouteTable> routes;  // the table it was routed by, kept until it ends
};

// A request whose head has been read whole, and what it gets.
struct Arrival {
    std::shared_ptr<Exchange> exchange;  // the request as received, path and query taken apart
    Dispatch decision;
};

// Parses a whole head, as the head scanner found it, and decides what its request gets; a head
// that does not parse is refused with 400. A body the head announces is read through the parser
// afterwards.
Arrival receive_head(RequestParser& parser, std::string_view head, std::string_view peer_address,
                     const Router& router);

// Whether a reply with this status carries a body (and a Content-Length).
bool status_has_body(int status);

// The status line and header lines of a reply, ended by the empty line.
std::string serialize_head(const Reply& reply, bool keep_alive, unsigned request_version);

// The whole reply to a request that cannot be served: status, a plain text and "Connection: close".
std::string refusal(int status, std::string_view text);
// The same with the status and its reason phrase as the text: "408 Request Timeout".
std::string refusal(int status);

// Beast's own parse errors, as opposed to failures of the stream.
bool is_parse_error(boost::system::error_code error);

// The peer closed or reset the connection, or the stream failed: nothing to answer.
bool is_gone(boost::system::error_code error);

// Runs a chain and makes sure that nothing escapes it: a failure that no layer caught still ends
// in a 500 reply instead of taking the process down.
void run_guarded(const std::vector<Layer>& layers, const Handler& endpoint, Context& context);

// Writes the access line that the chain prepared, with one line per error recorded while serving.
void write_access_line(const Context& context);

}  // namespace jobhook
