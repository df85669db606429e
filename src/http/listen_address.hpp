#pragma once
// The listener's address from the `listen` setting: "host:port", "[v6]:port" or ":port"; empty
// stands for port 80 on all local addresses.
#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <string>
#include <string_view>

namespace jobhook {

struct HostPort {
    std::string host;
    std::string port;
};

// The `listen` setting as the service's texts show it: the setting itself, ":80" when empty.
std::string listen_text(std::string_view listen);

// Splits at the last colon, with brackets around an IPv6 host. Fails with a reason.
std::expected<HostPort, std::string> split_host_port(std::string_view address);

// Resolves host names and service names. An empty host gives the IPv6 wildcard (which also takes
// IPv4 where the system allows it). Fails with the error text that start-up logs.
std::expected<boost::asio::ip::tcp::endpoint, std::string> resolve_listen_address(std::string_view listen);

}  // namespace jobhook
