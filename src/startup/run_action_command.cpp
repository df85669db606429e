/*
 * Asks a running service over HTTP to act on a run, and prints what it answers. The configuration
 * supplies the operator token and, when no URL is given, the address. Resolving, connecting,
 * writing and reading are blocking calls that share one error code: each is tried only while it is
 * clear, and a single check after them reports the first failure.
 */
#include "startup/run_action_command.hpp"

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "config/config.hpp"
#include "http/listen_address.hpp"
#include "log/logger.hpp"
#include "os/errno_text.hpp"
#include "startup/startup.hpp"

namespace jobhook {
namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

void say(int fd, std::string_view text) { write_text(fd, text); }

// The host is held without brackets, as the resolver needs it, so they are put back here for IPv6:
// "::1" and "8080" give "[::1]:8080".
std::string host_port_text(const ServiceAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

// The lower-case text of a connection's failure: "connection refused".
std::string failure_text(const boost::system::error_code& error) {
    // Only these two categories carry errno values. Others, such as the resolver's, number their
    // errors differently and must supply their own message.
    if (error.category() == boost::system::system_category() || error.category() == boost::system::generic_category())
        return errno_text(error.value());
    return error.message();
}

}  // namespace

std::optional<ServiceAddress> service_address_of_url(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || parsed->scheme() != "http" || parsed->host().empty()) return std::nullopt;
    ServiceAddress address{parsed->host_address(), parsed->has_port() ? std::string(parsed->port()) : "80",
                           std::string(parsed->encoded_path())};
    while (address.prefix.ends_with('/')) address.prefix.pop_back();
    return address;
}

std::optional<ServiceAddress> service_address_of_listen(std::string_view listen) {
    if (listen.empty()) return ServiceAddress{"127.0.0.1", "80", ""};
    auto split = split_host_port(listen);
    if (!split) return std::nullopt;
    std::string host = split->host;
    if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    return ServiceAddress{std::move(host), split->port, ""};
}

int run_action_command(std::string_view action, const std::string& config_path, std::string_view run_id,
                       const std::optional<std::string>& url) {
    auto text = read_config_file(config_path.c_str());
    if (!text) return log_record({text.error()}), 1;
    auto config = decode_config(*text);
    if (!config) return log_record({config.error()}), 1;
    if (config->runs.operator_token.empty())
        return say(STDERR_FILENO, "runs.operator_token is not set in " + config_path + "\n"), 1;
    const std::optional<ServiceAddress> address =
        url ? service_address_of_url(*url) : service_address_of_listen(config->listen);
    if (!address) {
        if (url) return say(STDERR_FILENO, "--url: not an http URL: " + *url + "\n"), 1;
        return say(STDERR_FILENO, "listen: cannot be reached as written: " + config->listen + "\n"), 1;
    }

    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(address->host, address->port, error);
    if (!error) boost::asio::connect(socket, endpoints, error);
    http::request<http::empty_body> request(http::verb::post,
                                            address->prefix + "/runs/" + std::string(run_id) + "/" + std::string(action), 11);
    request.set(http::field::host, host_port_text(*address));
    request.set(http::field::authorization, "Bearer " + config->runs.operator_token);
    request.set(http::field::connection, "close");
    // For a POST without a body this sets Content-Length to 0, so the service need not wait for
    // one.
    request.prepare_payload();
    if (!error) http::write(socket, request, error);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> reply;
    // A body above 1 MiB (1,048,576 bytes) makes the read fail, and the command then ends through
    // the error branch below.
    reply.body_limit(1 << 20);
    if (!error) http::read(socket, buffer, reply, error);
    if (error)
        return say(STDERR_FILENO, "cannot reach the service at " + host_port_text(*address) + ": " + failure_text(error) +
                                      "\n"),
               1;
    const auto& answer = reply.get();
    // Integer division keeps the hundreds: 204 gives 2 and succeeds, 404 gives 4 and does not. The
    // body is printed either way, so a refusal's text is seen too.
    const bool ok = answer.result_int() / 100 == 2;
    say(STDOUT_FILENO, answer.body());
    return ok ? 0 : 1;
}

}  // namespace jobhook
