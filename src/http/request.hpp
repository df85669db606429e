#pragma once
// What a request chain works on: the request as read by the server, and the reply it builds.
// The chain never touches the socket; the server writes the reply after the chain has returned.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/head_budget.hpp"
#include "text/byte_buffer.hpp"

namespace jobhook {

class RequestLease;

struct Request {
    std::string method;        // as received, e.g. "GET"
    std::string target;        // the raw request target
    std::string path;          // the percent-decoded path, nothing else changed
    std::string raw_query;     // the part after the first "?", still encoded
    bool has_query = false;    // a "?" was present (the query may still be empty)
    unsigned version = 11;     // 10 for HTTP/1.0, 11 for HTTP/1.1
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string peer_address;  // the peer's IP in text form; empty when it could not be read
    // The client's: the peer's, unless the front finds that a trusted proxy forwarded the request.
    std::string client_address;
    std::string body;          // the body, when the dispatcher asked for it to be kept
    // What the kept body holds of the memory budget; given back when the body is dropped.
    std::shared_ptr<BodyMemory> body_memory;

    // The value of the first header with this name (compared without letter case); empty if none.
    std::string_view header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    // Frees the body and gives back what it held of the budget, once what it carried has been read.
    void drop_body();
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    ByteBuffer body;
    bool omit_body = false;  // HEAD: headers as for the body, but no body bytes
    bool committed = false;  // a handler has committed the reply; its status no longer changes

    // Commits a whole reply: its status, its Content-Type (none when empty) and its body.
    void commit(int status, std::string_view content_type, ByteBuffer body);
    // Turns a reply that is not committed yet into the bare 500 of a failure and commits it: the
    // body goes, and every header but the CORS ones, which hold whatever failed. False, changing
    // nothing, when the reply was committed already.
    bool fail();
    // Sets a header, replacing any value already there.
    void set_header(std::string_view name, std::string_view value);
    std::string_view header(std::string_view name) const;
};

// The content type of the plain-text replies: stock answers, refusals, reports.
inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Commits a plain-text reply.
void commit_text(Reply& reply, int status, std::string_view text);
// Commits the 404 of a path that names nothing.
void commit_not_found(Reply& reply);

// One request's state as it passes through the chain.
struct Context {
    Request& request;
    Reply& reply;
    std::vector<std::string> errors;  // errors recorded while serving; shown under the access line
    // Filled by the access logger when the chain returns; the server writes it, with one
    // "Error #NN: ..." line per recorded error, once the reply has been written.
    std::string access_line;
    // Set by the server for a request served on a thread of its own: a handler whose work goes on
    // after its reply keeps a copy until that work ends.
    std::shared_ptr<const RequestLease> lease;
};

}  // namespace jobhook
