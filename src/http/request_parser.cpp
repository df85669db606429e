/*
 * Feeds a whole head to Beast's parser and gathers in request what the callbacks report. A body
 * read later through the same parser ends up in take_body, whether framed by length or by chunks.
 * keep_body has to be called before that read, since bytes that arrive without a keeper are
 * dropped.
 */
#include "http/request_parser.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace jobhook {

boost::beast::error_code RequestParser::put_head(std::string_view head) {
    // One byte more than the head, so that a head of exactly the server's limit still parses.
    header_limit(static_cast<std::uint32_t>(head.size() + 1));
    // Beast's default limit would refuse a large Content-Length while the head is parsed, even for
    // a body that is only going to be dropped.
    body_limit(boost::none);
    error_code error;
    put(boost::asio::buffer(head.data(), head.size()), error);
    if (!error && !is_header_done()) error = boost::beast::http::error::partial_message;
    return error;
}

void RequestParser::on_request_impl(verb, string_view method, string_view target, int version,
                                    error_code& error) {
    request.method = method;
    request.target = target;
    request.version = static_cast<unsigned>(version);
    error = {};
}

void RequestParser::on_response_impl(int, string_view, int, error_code& error) { error = {}; }

void RequestParser::on_field_impl(field name_code, string_view name, string_view value, error_code& error) {
    if (!head_done_) {
        request.headers.emplace_back(name, value);
        if (name_code == field::transfer_encoding) transfer_encoding_ = true;
    }
    error = {};
}

void RequestParser::on_header_impl(error_code& error) {
    head_done_ = true;
    error = {};
    // chunked() holds only when chunked is the last coding: "gzip, chunked" passes in HTTP/1.1,
    // while "gzip" alone, or "chunked" with version 10, is refused.
    if (transfer_encoding_ && (!chunked() || request.version < 11))
        error = boost::beast::http::error::bad_transfer_encoding;
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& error) { error = {}; }

namespace {

// Hands body bytes to the keeper, when there is one; its fault stops the read.
std::size_t take_body(BodyKeeper* keeper, std::string_view body, boost::beast::error_code& error) {
    error = {};
    if (keeper && keeper->append(body) != BodyKeeper::Fault::none)
        error = boost::beast::http::error::body_limit;
    // Reports all bytes as used, dropped ones included; with a smaller count Beast would offer the
    // rest again.
    return body.size();
}

}  // namespace

std::size_t RequestParser::on_body_impl(string_view body, error_code& error) {
    return take_body(keeper_, body, error);
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code& error) { error = {}; }

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& error) {
    return take_body(keeper_, body, error);
}

void RequestParser::on_finish_impl(error_code& error) { error = {}; }

}  // namespace jobhook
