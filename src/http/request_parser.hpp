#pragma once
// The parser of one request: keeps the request line and the header lines as received and reads the
// body into a body keeper when given one, else drops it, so that a client may send a body of any
// size without costing memory. Beast's own
// message container cannot hold a header line longer than 64 KiB (it throws), while a request head
// may take up to the server's head limit with any one line as long as the head allows.
//
// A body is framed only by a Content-Length or by a Transfer-Encoding whose last coding is chunked
// (RFC 9112 section 6.3): any other Transfer-Encoding, and any in HTTP/1.0, is a parse error, since
// the bytes after the head could otherwise be taken as a second request.
#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string_view>

#include "http/body_keeper.hpp"
#include "http/request.hpp"

namespace jobhook {

class RequestParser final : public boost::beast::http::basic_parser<true> {
public:
    // Method, target, version and headers as received; the rest is the server's to fill.
    Request request;

    // Parses a whole head, as the head scanner found it. A body, if the head announces one, is
    // read afterwards through the same parser.
    boost::beast::error_code put_head(std::string_view head);

    // From now on the body goes to `keeper` instead of being dropped; a fault of the keeper ends the
    // read with an error.
    void keep_body(BodyKeeper& keeper) { keeper_ = &keeper; }

private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;
    using field = boost::beast::http::field;
    using verb = boost::beast::http::verb;

    void on_request_impl(verb, string_view method, string_view target, int version,
                         error_code& error) override;
    void on_response_impl(int, string_view, int, error_code& error) override;
    void on_field_impl(field, string_view name, string_view value, error_code& error) override;
    void on_header_impl(error_code& error) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& error) override;
    std::size_t on_body_impl(string_view body, error_code& error) override;
    void on_chunk_header_impl(std::uint64_t, string_view, error_code& error) override;
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& error) override;
    void on_finish_impl(error_code& error) override;

    bool head_done_ = false;  // header lines after the head are a chunked body's trailer, dropped
    bool transfer_encoding_ = false;
    BodyKeeper* keeper_ = nullptr;
};

}  // namespace jobhook
