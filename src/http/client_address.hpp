#pragma once
// The peer's address as the access line shows it.
#include <string>

#include <boost/asio/ip/address.hpp>

namespace jobhook {

// Dotted decimal for IPv4 and for IPv4-mapped IPv6 peers; the RFC 5952 form for other IPv6
// peers (lower case, the first longest run of two or more zero groups as "::"), followed by
// "%" and the zone when the address has one.
std::string client_address_text(const boost::asio::ip::address& address);

}  // namespace jobhook
