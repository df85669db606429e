/*
 * Parses addresses and ranges into one 16-byte IPv6 form and compares leading bits, so a single
 * comparison serves both families. The list lookups try the ranges in turn and stop at the first
 * match.
 */
#include "text/address_range.hpp"

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

namespace jobhook {

namespace ip = boost::asio::ip;

namespace {

// IPv4 addresses compare in their IPv4-mapped IPv6 form, so that both forms of one match alike.
std::array<unsigned char, 16> mapped_bytes(const ip::address& address) {
    if (address.is_v4()) return ip::make_address_v6(ip::v4_mapped, address.to_v4()).to_bytes();
    return address.to_v6().to_bytes();
}

// Asio reads a zone after "%" as part of an IPv6 address; a range names none.
bool has_zone(std::string_view text) { return text.find('%') != std::string_view::npos; }

}  // namespace

std::optional<AddressRange> parse_address_range(std::string_view text) {
    if (has_zone(text)) return std::nullopt;
    const std::string written(text);
    boost::system::error_code error;
    AddressRange range{.text = written};
    // Without "/" the prefix keeps its default of 128 bits, so only this very address matches.
    if (written.find('/') == std::string::npos) {
        const ip::address address = ip::make_address(written, error);
        if (error) return std::nullopt;
        range.bytes = mapped_bytes(address);
        return range;
    }
    if (written.find(':') == std::string::npos) {
        const ip::network_v4 network = ip::make_network_v4(written, error);
        if (error) return std::nullopt;
        range.bytes = mapped_bytes(network.address());
        range.prefix_bits = 96 + network.prefix_length();
        return range;
    }
    const ip::network_v6 network = ip::make_network_v6(written, error);
    if (error) return std::nullopt;
    range.bytes = network.address().to_bytes();
    range.prefix_bits = network.prefix_length();
    return range;
}

std::optional<ip::address> parse_address(std::string_view text) {
    // Without a "%", find gives npos and substr keeps the whole text; "fe80::1%eth0" becomes
    // "fe80::1".
    const std::string without_zone(text.substr(0, text.find('%')));
    boost::system::error_code error;
    const ip::address address = ip::make_address(without_zone, error);
    if (error) return std::nullopt;
    return address;
}

bool in_range(const AddressRange& range, const ip::address& address) {
    const std::array<unsigned char, 16> bytes = mapped_bytes(address);
    const unsigned whole = range.prefix_bits / 8, rest = range.prefix_bits % 8;
    for (unsigned i = 0; i < whole; ++i)
        if (bytes[i] != range.bytes[i]) return false;
    // Also keeps a 128-bit prefix from reading a seventeenth byte.
    if (rest == 0) return true;
    const unsigned mask = (0xffu << (8 - rest)) & 0xffu;
    return (bytes[whole] & mask) == (range.bytes[whole] & mask);
}

bool listed(const AddressList& list, const ip::address& address) {
    for (const AddressRange& range : list)
        if (in_range(range, address)) return true;
    return false;
}

bool listed(const AddressList& list, std::string_view address) {
    const std::optional<ip::address> parsed = parse_address(address);
    return parsed && listed(list, *parsed);
}

}  // namespace jobhook
