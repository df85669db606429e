#pragma once
// IP addresses and ranges of them as the configuration names them ("192.0.2.7", "10.0.0.0/8",
// "2001:db8::/32"), and whether an address is among them. An IPv4 address and its IPv4-mapped
// IPv6 form ("::ffff:192.0.2.7") are one and the same address.
#include <array>
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jobhook {

struct AddressRange {
    // The first address in IPv6 form (IPv4 as IPv4-mapped), and how many of its leading bits
    // every address of the range shares with it.
    std::array<unsigned char, 16> bytes{};
    unsigned prefix_bits = 128;
    std::string text;  // as written
};

using AddressList = std::vector<AddressRange>;

// An address alone (the range of just that address) or an address, "/" and a prefix length of at
// most 32 (IPv4) or 128 (IPv6). Host bits after the prefix are allowed and mean nothing
// ("10.1.2.3/8" is 10.0.0.0/8). None for anything else, a zone ("%eth0") included.
std::optional<AddressRange> parse_address_range(std::string_view text);

// An IPv4 or IPv6 address; a zone after "%" is left out. None for anything else.
std::optional<boost::asio::ip::address> parse_address(std::string_view text);

bool in_range(const AddressRange& range, const boost::asio::ip::address& address);
bool listed(const AddressList& list, const boost::asio::ip::address& address);
// The same for an address in text form; an address that does not parse is in no list.
bool listed(const AddressList& list, std::string_view address);

}  // namespace jobhook
