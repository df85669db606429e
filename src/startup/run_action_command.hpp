#pragma once
// jobhook --cancel CONFIG ID and jobhook --again CONFIG ID: act on a run through the running
// service, with the operator token of CONFIG as a Bearer token.
#include <optional>
#include <string>
#include <string_view>

namespace jobhook {

// Where the service is reached: "http://host:port" and a path prefix; from --url, or else from the
// configuration's `listen` (a wildcard address as the loopback one).
struct ServiceAddress {
    std::string host;
    std::string port;
    std::string prefix;  // "" or "/hooks": what comes before /runs
};

// Reads --url's value: "http://host[:port][/prefix]". None for anything else.
std::optional<ServiceAddress> service_address_of_url(std::string_view url);

// The `listen` setting as a client reaches it.
std::optional<ServiceAddress> service_address_of_listen(std::string_view listen);

// Posts the action ("cancel" or "again"), prints the service's answer and gives the exit status: 0
// for a 2xx answer, 1 otherwise.
int run_action_command(std::string_view action, const std::string& config_path, std::string_view run_id,
                       const std::optional<std::string>& url);

}  // namespace jobhook
