/*
 * Turns the `listen` setting into one TCP endpoint to bind, or into an error text that names the
 * step that failed. The text is split into host and port, the port is resolved first, and then the
 * host is tried as empty, as an address literal and last as a name to look up. Each failure
 * returns at once, so a bad port is reported before any host lookup is made.
 */
#include "http/listen_address.hpp"

#include <netdb.h>

#include <algorithm>
#include <charconv>

namespace jobhook {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::expected<HostPort, std::string> split_host_port(std::string_view address) {
    auto fail = [&](std::string_view why) {
        return std::unexpected("address " + std::string(address) + ": " + std::string(why));
    };
    std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("missing port in address");
    std::string_view host = address.substr(0, colon);
    if (address.starts_with('[')) {
        std::size_t close = address.find(']');
        if (close == std::string_view::npos) return fail("missing ']' in address");
        // For "[::1]" the last colon lies inside the brackets and "]" ends the text, so the port
        // is missing; "[::1]x:80" has more text after "]" and gets the other message.
        if (close + 1 != colon) return fail(close + 1 == address.size() ? "missing port in address"
                                                                         : "too many colons in address");
        host = address.substr(1, close - 1);
    } else if (host.find(':') != std::string_view::npos) {
        return fail("too many colons in address");
    } else if (host.find_first_of("[]") != std::string_view::npos) {
        return fail("unexpected bracket in address");
    }
    return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

namespace {

// An empty port gives 0, with which a bind lets the system pick a free port. Text of digits only
// is read as a number, so "70000" is refused here and never looked up as a service name.
std::expected<unsigned short, std::string> resolve_port(const std::string& port) {
    if (port.empty()) return 0;
    if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || value > 65535) return std::unexpected("invalid port");
        return static_cast<unsigned short>(value);
    }
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    // A name that is not found can still return 0, with `found` left null, so both are tested.
    if (getservbyname_r(port.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 || !found)
        return std::unexpected("unknown port");
    // The service entry holds its port in network byte order.
    return ntohs(static_cast<unsigned short>(found->s_port));
}

}  // namespace

std::string listen_text(std::string_view listen) { return listen.empty() ? ":80" : std::string(listen); }

std::expected<tcp::endpoint, std::string> resolve_listen_address(std::string_view listen) {
    std::string address = listen_text(listen);
    auto prefix = "listen tcp " + address + ": ";
    auto parts = split_host_port(address);
    if (!parts) return std::unexpected(prefix + parts.error());
    auto port = resolve_port(parts->port);
    if (!port) return std::unexpected(prefix + "lookup tcp/" + parts->port + ": " + port.error());
    if (parts->host.empty()) return tcp::endpoint(tcp::v6(), *port);

    boost::system::error_code error;
    auto literal = asio::ip::make_address(parts->host, error);
    if (!error) return tcp::endpoint(literal, *port);

    asio::io_context context;
    tcp::resolver resolver(context);
    // This call blocks until the lookup ends, so the local context never needs to run.
    auto results = resolver.resolve(parts->host, "", tcp::resolver::numeric_service, error);
    if (error || results.empty())
        return std::unexpected(prefix + "lookup " + parts->host + ": " +
                               (error ? error.message() : std::string("no such host")));
    // Like most servers given a host name, listen on its first IPv4 address, else its first one.
    tcp::endpoint chosen = results.begin()->endpoint();
    for (const auto& entry : results)
        if (entry.endpoint().address().is_v4()) {
            chosen = entry.endpoint();
            break;
        }
    // The lookup was given no service, so the port is filled in here.
    chosen.port(*port);
    return chosen;
}

}  // namespace jobhook
