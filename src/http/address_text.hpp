#pragma once
// Addresses as the service shows them: a peer's in the access line, the listener's in debug lines.
#include <string>

#include <boost/asio/ip/address.hpp>

namespace jobhook {

// Dotted decimal for IPv4 and for IPv4-mapped IPv6 peers; the RFC 5952 form for other IPv6
// peers (lower case, the first longest run of two or more zero groups as "::"), followed by
// "%" and the zone when the address has one.
std::string client_address_text(const boost::asio::ip::address& address);

// The address a socket is bound to: "127.0.0.1:8080", "[::1]:8080"; empty when it cannot be read.
std::string bound_address_text(int socket);

}  // namespace jobhook
