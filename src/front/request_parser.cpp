/*
 * Receives Beast's parser callbacks and keeps the request line and header fields in request, while
 * body data is read past and dropped. Each callback clears error, which tells the parser to go on.
 */
#include "front/request_parser.hpp"

namespace jobhook {

void RequestParser::on_request_impl(verb, string_view method, string_view target, int version,
                                    error_code& error) {
    request.method = method;
    request.target = target;
    request.version = static_cast<unsigned>(version);
    error = {};
}

void RequestParser::on_response_impl(int, string_view, int, error_code& error) { error = {}; }

void RequestParser::on_field_impl(field, string_view name, string_view value, error_code& error) {
    // Fields that arrive after the head, such as the trailers of a chunked body, are dropped and
    // cannot add to the request's headers.
    if (!head_done_) request.headers.emplace_back(name, value);
    error = {};
}

void RequestParser::on_header_impl(error_code& error) {
    head_done_ = true;
    error = {};
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& error) { error = {}; }

std::size_t RequestParser::on_body_impl(string_view body, error_code& error) {
    error = {};
    // Returning the full size reports the piece as consumed.
    return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code& error) { error = {}; }

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& error) {
    error = {};
    return body.size();
}

void RequestParser::on_finish_impl(error_code& error) { error = {}; }

}  // namespace jobhook
