/*
 * Turns socket addresses into text. client_address_text() tells IPv4, IPv4-mapped and other IPv6
 * addresses apart, and passes only the last kind to rfc5952_text(), adding the zone itself.
 * bound_address_text() asks the system for a socket's address, formats it through the same
 * function and appends the port.
 */
#include "http/address_text.hpp"

#include <net/if.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <cstring>

namespace jobhook {

namespace {

// Written by hand because inet_ntop shows IPv4-compatible addresses such as ::102:304 in
// dotted form, which RFC 5952 does not.
std::string rfc5952_text(const boost::asio::ip::address_v6::bytes_type& bytes) {
    std::array<unsigned, 8> groups{};
    // The bytes are in network order: 0x20, 0x01 become the group 0x2001.
    for (std::size_t i = 0; i < 8; ++i) groups[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];

    int best_start = -1, best_length = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int start = i;
        while (i < 8 && groups[i] == 0) ++i;
        // Strictly greater, so the first of equal runs wins: 2001:db8:0:0:1:0:0:1 becomes
        // 2001:db8::1:0:0:1.
        if (i - start > best_length) best_start = start, best_length = i - start;
    }
    // A single zero group is written as "0", never shortened.
    if (best_length < 2) best_start = -1;

    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            // One less than the run, since the loop's own step adds the last.
            i += best_length - 1;
            continue;
        }
        // The "::" already separates the group after it.
        if (!out.empty() && out.back() != ':') out += ':';
        char group[8];
        std::snprintf(group, sizeof group, "%x", groups[i]);
        out += group;
    }
    return out;
}

}  // namespace

std::string client_address_text(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_string();
    boost::asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();

    std::string out = rfc5952_text(v6.to_bytes());
    if (unsigned long zone = v6.scope_id(); zone != 0) {
        char name[IF_NAMESIZE];
        out += '%';
        // The zone's number stands in when the interface has no name, for example because it is
        // gone.
        out += if_indextoname(static_cast<unsigned>(zone), name) ? std::string(name) : std::to_string(zone);
    }
    return out;
}

std::string bound_address_text(int socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return "";
    boost::asio::ip::tcp::endpoint endpoint;
    if (length > endpoint.capacity()) return "";
    std::memcpy(endpoint.data(), &storage, length);
    endpoint.resize(length);
    const std::string address = client_address_text(endpoint.address());
    const std::string port = std::to_string(endpoint.port());
    return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

}  // namespace jobhook
