/*
 * Checks how forwarded_client picks the client's address from the connection's peer and the proxy
 * headers. Headers count only when the peer is in the trusted list; then the chain is read from
 * right to left until an address that is not trusted turns up. The first test does this with
 * X-Forwarded-For, the second with Forwarded, which is used when the former is absent. Whatever
 * cannot be read on the way gives the peer's own address.
 */
#include "front/forwarded_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace jobhook {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Each entry must be a range or single address that parse_address_range accepts, since the result
// is used without a check.
AddressList trusted(std::initializer_list<std::string_view> entries) {
    AddressList list;
    for (std::string_view entry : entries) list.push_back(*parse_address_range(entry));
    return list;
}

TEST(ForwardedClient, WalksTheChainFromTheNearestProxy) {
    const AddressList proxies = trusted({"10.0.0.0/8", "2001:db8::/32", "::1"});
    const struct {
        std::string_view what;
        std::string peer;
        Headers headers;
        // In normal form, not as sent: "2001:DB9::0:1" becomes "2001:db9::1", and an IPv4-mapped
        // address becomes plain IPv4.
        std::string client;
    } cases[] = {
        {"an untrusted peer's headers are its own word", "198.51.100.4",
         {{"X-Forwarded-For", "1.2.3.4"}, {"Forwarded", "for=1.2.3.4"}}, "198.51.100.4"},
        {"a trusted peer without the headers", "10.0.0.1", {}, "10.0.0.1"},
        {"one proxy", "10.0.0.1", {{"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9"},
        {"a forged entry left of the client", "10.0.0.1", {{"X-Forwarded-For", "1.2.3.4, 203.0.113.9"}},
         "203.0.113.9"},
        {"two proxies", "10.0.0.1", {{"X-Forwarded-For", "1.2.3.4, 203.0.113.9, 10.0.0.2"}}, "203.0.113.9"},
        {"several header lines in order", "10.0.0.1",
         {{"X-Forwarded-For", "1.2.3.4, 203.0.113.9"}, {"x-forwarded-for", "10.0.0.2"}}, "203.0.113.9"},
        {"every address trusted: the leftmost", "10.0.0.1", {{"X-Forwarded-For", "10.0.0.3, 10.0.0.2"}},
         "10.0.0.3"},
        {"empty items are skipped", "10.0.0.1", {{"X-Forwarded-For", " , 203.0.113.9 ,, "}}, "203.0.113.9"},
        {"an empty header", "10.0.0.1", {{"X-Forwarded-For", ""}}, "10.0.0.1"},
        {"a port after an IPv4 address", "10.0.0.1", {{"X-Forwarded-For", "203.0.113.9:4711"}}, "203.0.113.9"},
        {"IPv6 in the chain", "10.0.0.1", {{"X-Forwarded-For", "2001:DB9::0:1, 2001:db8::7"}}, "2001:db9::1"},
        {"bracketed IPv6 with a port", "10.0.0.1", {{"X-Forwarded-For", "[2001:db9::1]:4711"}}, "2001:db9::1"},
        {"an IPv4-mapped client shows as IPv4", "10.0.0.1", {{"X-Forwarded-For", "::ffff:203.0.113.9"}},
         "203.0.113.9"},
        {"an IPv4-mapped trusted peer", "::ffff:10.0.0.1", {{"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9"},
        {"an IPv6 proxy", "::1", {{"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9"},
        {"garbage where the client should be: the peer", "10.0.0.1", {{"X-Forwarded-For", "unknown"}}, "10.0.0.1"},
        {"garbage behind a trusted proxy: the peer", "10.0.0.1", {{"X-Forwarded-For", "1.2.3.4, bogus, 10.0.0.2"}},
         "10.0.0.1"},
        {"garbage left of the client is never read", "10.0.0.1", {{"X-Forwarded-For", "bogus, 203.0.113.9"}},
         "203.0.113.9"},
        {"a host name is no address", "10.0.0.1", {{"X-Forwarded-For", "example.com"}}, "10.0.0.1"},
        {"a port that is no number", "10.0.0.1", {{"X-Forwarded-For", "203.0.113.9:http"}}, "10.0.0.1"},
        {"an unclosed bracket", "10.0.0.1", {{"X-Forwarded-For", "[2001:db9::1"}}, "10.0.0.1"},
        {"IPv4 in brackets", "10.0.0.1", {{"X-Forwarded-For", "[203.0.113.9]"}}, "10.0.0.1"},
    };
    for (const auto& c : cases) {
        Request request{.peer_address = c.peer};
        request.headers = c.headers;
        EXPECT_EQ(forwarded_client(request, proxies), c.client) << c.what;
    }
}

TEST(ForwardedClient, ReadsForwardedForWhenThereIsNoXForwardedFor) {
    // Only IPv4 proxies are trusted here, so the 2001:db8 addresses below are clients, unlike in
    // the test above.
    const AddressList proxies = trusted({"10.0.0.0/8"});
    const struct {
        std::string_view what;
        Headers headers;
        std::string client;
    } cases[] = {
        {"a token", {{"Forwarded", "for=203.0.113.9"}}, "203.0.113.9"},
        {"other pairs and letter case", {{"Forwarded", "proto=https;For=203.0.113.9;by=10.0.0.1"}}, "203.0.113.9"},
        {"quoted IPv6 with a port", {{"Forwarded", "for=\"[2001:db8:cafe::17]:4711\""}}, "2001:db8:cafe::17"},
        {"quoted IPv4 with a port", {{"Forwarded", "for=\"203.0.113.9:80\""}}, "203.0.113.9"},
        {"two proxies", {{"Forwarded", "for=1.2.3.4, for=203.0.113.9;proto=https, for=10.0.0.2"}}, "203.0.113.9"},
        {"several lines", {{"Forwarded", "for=203.0.113.9"}, {"forwarded", "for=10.0.0.2"}}, "203.0.113.9"},
        {"a comma inside a quoted value", {{"Forwarded", "for=203.0.113.9;by=\"a,b\""}}, "203.0.113.9"},
        {"white space around pairs", {{"Forwarded", " for = 203.0.113.9 ; proto=http "}}, "203.0.113.9"},
        {"X-Forwarded-For wins", {{"Forwarded", "for=198.51.100.1"}, {"X-Forwarded-For", "203.0.113.9"}},
         "203.0.113.9"},
        {"an obfuscated node", {{"Forwarded", "for=_hidden"}}, "10.0.0.1"},
        {"unknown", {{"Forwarded", "for=unknown"}}, "10.0.0.1"},
        {"an element without for", {{"Forwarded", "for=1.2.3.4, proto=https"}}, "10.0.0.1"},
        {"an unclosed quote", {{"Forwarded", "for=\"203.0.113.9"}}, "10.0.0.1"},
        {"text after the quote", {{"Forwarded", "for=\"203.0.113.9\"x"}}, "10.0.0.1"},
        {"a pair without a value", {{"Forwarded", "proto;for=203.0.113.9"}}, "10.0.0.1"},
        {"IPv6 without brackets", {{"Forwarded", "for=\"2001:db8::1\""}}, "2001:db8::1"},
    };
    for (const auto& c : cases) {
        Request request{.peer_address = "10.0.0.1"};
        request.headers = c.headers;
        EXPECT_EQ(forwarded_client(request, proxies), c.client) << c.what;
    }
}

}  // namespace
}  // namespace jobhook
