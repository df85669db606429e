#include "http/address_text.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(ClientAddressText, ShowsIpv4DottedAndIpv6Compressed) {
    const struct {
        const char* address;
        const char* text;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:192.0.2.1", "192.0.2.1"},  // IPv4-mapped peer of a dual-stack listener
        {"::1", "::1"},
        {"::", "::"},
        {"2001:DB8::A", "2001:db8::a"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},    // the first of two equal runs
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},                // the longest run
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, // a single zero group stays
        {"1::", "1::"},
        {"::102:304", "::102:304"},                       // IPv4-compatible: not dotted
        {"2001:0db8:85a3:0000:0000:8a2e:0370:7334", "2001:db8:85a3::8a2e:370:7334"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client_address_text(boost::asio::ip::make_address(c.address)), c.text) << c.address;
}

TEST(ClientAddressText, AppendsTheZone) {
    auto bytes = boost::asio::ip::make_address_v6("fe80::1").to_bytes();
    boost::asio::ip::address_v6 unknown_zone(bytes, 4000000);
    EXPECT_EQ(client_address_text(unknown_zone), "fe80::1%4000000");
}

}  // namespace
}  // namespace jobhook
