#pragma once
// A Bot API client for one announcement: form-encoded POST requests over HTTPS to the fixed
// endpoint, on one easy handle leased from the process-wide pool.
#include <expected>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "notify/bot_api_pool.hpp"

namespace jobhook {

inline constexpr std::string_view kBotApiEndpoint = "https://api.telegram.org";

// How the client connects. Proxies come from the environment as libcurl reads it (https_proxy,
// HTTPS_PROXY, no_proxy, NO_PROXY). The server's certificate is checked against the system's roots,
// or against SSL_CERT_FILE and SSL_CERT_DIR when they are set.
//
// Connecting gives up after 30 seconds, that limit covering the TLS handshake too; libcurl has no
// separate limit for the handshake, so the client ends one that runs longer than 10 seconds itself.
// An exchange whose request has gone out (or has stopped going out) and that has no complete
// answer 30 seconds later fails too.
class BotApiClient {
public:
    explicit BotApiClient(std::string_view bot_token);

    // POSTs the form body to "/bot<token>/<method>". The answer's body whatever its HTTP status
    // (empty when keep_answer is false), or the libcurl code of a failed exchange. The code is never
    // shown: its text may hold the URL, and with it the token.
    std::expected<std::string, CURLcode> call(std::string_view method, std::string_view form_body,
                                              bool keep_answer = true);

private:
    CurlLease lease_;
    std::string bot_token_;
};

}  // namespace jobhook
