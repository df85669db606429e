/*
 * Checks how a host, port and path prefix for reaching the service are derived from a URL or from
 * the listen setting, and which URLs are refused.
 */
#include "startup/run_action_command.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(ServiceAddress, FromTheUrlOrTheListenSetting) {
    const struct {
        std::optional<ServiceAddress> address;
        const char* host;
        const char* port;
        const char* prefix;
    } cases[] = {
        {service_address_of_url("http://127.0.0.1:9000"), "127.0.0.1", "9000", ""},
        {service_address_of_url("http://hooks.example/jobhook/"), "hooks.example", "80", "/jobhook"},
        {service_address_of_url("http://[::1]:9000/"), "::1", "9000", ""},
        {service_address_of_listen("127.0.0.1:8080"), "127.0.0.1", "8080", ""},
        {service_address_of_listen(":8080"), "127.0.0.1", "8080", ""},
        {service_address_of_listen("0.0.0.0:8080"), "127.0.0.1", "8080", ""},
        {service_address_of_listen("[::]:8080"), "::1", "8080", ""},
        {service_address_of_listen(""), "127.0.0.1", "80", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.address) << c.host;
        EXPECT_EQ(c.address->host, c.host);
        EXPECT_EQ(c.address->port, c.port);
        EXPECT_EQ(c.address->prefix, c.prefix);
    }
    // Refused in turn for https, a missing scheme, a missing host and a foreign scheme.
    for (const char* url : {"https://127.0.0.1:9000", "127.0.0.1:9000", "http://", "ftp://x"})
        EXPECT_FALSE(service_address_of_url(url)) << url;
}

}  // namespace
}  // namespace jobhook
