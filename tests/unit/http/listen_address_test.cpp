/*
 * Checks how a listen address is cut into host and port text, and how the whole address is then
 * resolved to an endpoint. The split judges form alone: an empty host, an empty port or a service
 * name passes it. Whether the port names a real one is settled in resolving.
 */
#include "http/listen_address.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(ListenAddress, SplitsHostAndPort) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", "8080"}, {":80", "", "80"}, {"[::1]:9000", "::1", "9000"},
        {"localhost:http", "localhost", "http"}, {"host:", "host", ""},
    };
    for (auto [address, host, port] : cases) {
        auto parts = split_host_port(address);
        ASSERT_TRUE(parts) << address;
        EXPECT_EQ(parts->host, host);
        EXPECT_EQ(parts->port, port);
    }
}

TEST(ListenAddress, RefusesMalformedAddresses) {
    // Each error quotes the address as it was given and is compared word for word, so a new
    // wording in split_host_port has to be made here too.
    const std::pair<const char*, const char*> cases[] = {
        {"8080", "address 8080: missing port in address"},
        {"::1:80", "address ::1:80: too many colons in address"},
        {"[::1]", "address [::1]: missing port in address"},
        {"[::1:80", "address [::1:80: missing ']' in address"},
    };
    for (auto [address, error] : cases) {
        auto parts = split_host_port(address);
        ASSERT_FALSE(parts) << address;
        EXPECT_EQ(parts.error(), error);
    }
}

TEST(ListenAddress, EmptyMeansPort80OnAllAddresses) {
    auto endpoint = resolve_listen_address("");
    ASSERT_TRUE(endpoint);
    EXPECT_TRUE(endpoint->address().is_unspecified());
    EXPECT_EQ(endpoint->port(), 80);
}

TEST(ListenAddress, ResolvesServiceNamesAndRefusesBadPorts) {
    auto named = resolve_listen_address("127.0.0.1:http");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->port(), 80);
    // A port number has 16 bits, so 65535 is the highest and 70000 must fail instead of wrapping
    // round to 4464.
    EXPECT_FALSE(resolve_listen_address("127.0.0.1:70000"));
    EXPECT_FALSE(resolve_listen_address("127.0.0.1:no-such-service"));
}

}  // namespace
}  // namespace jobhook
