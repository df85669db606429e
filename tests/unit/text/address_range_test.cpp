/*
 * Checks address ranges in three steps: which texts parse, which addresses a parsed range holds,
 * and how a list of ranges answers for an address given as text. IPv4 addresses and their
 * IPv6-mapped form are expected to match each other.
 */
#include "text/address_range.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(AddressRange, ParsesAddressesAndRangesAndRefusesTheRest) {
    const struct {
        std::string_view text;
        bool parses;
    } cases[] = {
        {"192.0.2.7", true},         {"10.0.0.0/8", true},        {"10.1.2.3/8", true},
        {"0.0.0.0/0", true},         {"10.0.0.0/32", true},       {"::1", true},
        {"2001:db8::/32", true},     {"::/0", true},              {"::ffff:10.0.0.0/104", true},
        {"10.0.0.0/33", false},      {"2001:db8::/129", false},   {"10.0.0.0/", false},
        {"10.0.0.0/x", false},       {"10.0.0.0/-1", false},      {"/8", false},
        {"", false},                 {"localhost", false},        {"10.0.0", false},
        {"256.0.0.1", false},        {"fe80::1%eth0", false},     {"10.0.0.0/8 ", false},
        {"10.0.0.0/8/8", false},     {"[::1]", false},
    };
    for (const auto& c : cases) {
        auto range = parse_address_range(c.text);
        EXPECT_EQ(range.has_value(), c.parses) << c.text;
        if (range) {
            EXPECT_EQ(range->text, c.text);
        }
    }
}

TEST(AddressRange, MatchesAddressesInsideThePrefixWithIpv4AndItsMappedFormAlike) {
    const struct {
        std::string_view range;
        std::string_view address;
        bool inside;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.8", false},
        {"192.0.2.7", "::ffff:192.0.2.7", true},
        {"::ffff:192.0.2.7", "192.0.2.7", true},
        {"10.0.0.0/8", "10.255.255.255", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        {"10.1.2.3/8", "10.200.0.1", true},
        {"192.168.0.0/23", "192.168.1.200", true},
        {"192.168.0.0/23", "192.168.2.0", false},
        {"172.16.0.0/12", "172.31.0.1", true},
        {"172.16.0.0/12", "172.32.0.1", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8::/33", "2001:db8:8000::", false},
        {"fe80::/10", "fe80::1%lo", true},
        {"::/0", "2001:db8::1", true},
    };
    for (const auto& c : cases) {
        auto range = parse_address_range(c.range);
        ASSERT_TRUE(range) << c.range;
        // Unlike a range, a single address may carry a zone: fe80::1%lo parses here and the zone
        // does not keep it out of fe80::/10.
        auto address = parse_address(c.address);
        ASSERT_TRUE(address) << c.address;
        EXPECT_EQ(in_range(*range, *address), c.inside) << c.address << " in " << c.range;
    }
}

TEST(AddressRange, AListHoldsWhatAnyOfItsRangesHoldsAndNoTextThatIsNoAddress) {
    const AddressList list{*parse_address_range("10.0.0.0/8"), *parse_address_range("2001:db8::1")};
    EXPECT_TRUE(listed(list, "10.9.8.7"));
    EXPECT_TRUE(listed(list, "2001:db8::1"));
    EXPECT_FALSE(listed(list, "192.0.2.1"));
    // Text that is not an address is simply not listed, with no error to handle, and an empty list
    // holds nothing.
    EXPECT_FALSE(listed(list, ""));
    EXPECT_FALSE(listed(list, "unknown"));
    EXPECT_FALSE(listed(AddressList{}, "10.0.0.1"));
}

}  // namespace
}  // namespace jobhook
