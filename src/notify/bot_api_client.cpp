#include "notify/bot_api_client.hpp"

#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>

namespace jobhook {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 30'000;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

struct Exchange {
    CURL* handle = nullptr;
    std::string* answer = nullptr;  // null: the answer is read and dropped
    std::optional<Clock::time_point> handshake_start;
};

size_t take_answer(char* data, size_t size, size_t count, void* exchange_ptr) {
    auto* exchange = static_cast<Exchange*>(exchange_ptr);
    size_t bytes = size * count;
    if (exchange->answer == nullptr) return bytes;
    try {
        exchange->answer->append(data, bytes);
    } catch (const std::bad_alloc&) {
        return 0;  // ends the exchange as failed
    }
    return bytes;
}

// libcurl sets up the TLS context of a new connection just before its handshake, after the TCP
// connection (and any proxy tunnel) is up: the start of the handshake.
CURLcode note_handshake_start(CURL*, void*, void* exchange_ptr) {
    static_cast<Exchange*>(exchange_ptr)->handshake_start = Clock::now();
    return CURLE_OK;
}

// Called about once a second while the exchange runs; ends a handshake that takes too long.
int check_handshake(void* exchange_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* exchange = static_cast<Exchange*>(exchange_ptr);
    if (!exchange->handshake_start) return 0;
    curl_off_t handshake_done = 0;
    curl_easy_getinfo(exchange->handle, CURLINFO_APPCONNECT_TIME_T, &handshake_done);
    bool too_long = handshake_done == 0 && Clock::now() - *exchange->handshake_start > kHandshakeTimeout;
    return too_long ? 1 : 0;
}

const char* environment_path(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The handle's options for one exchange. The share object set by the pool survives a reset.
void set_options(CURL* handle, const std::string& url, std::string_view body, curl_slist* headers,
                 Exchange& exchange) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Never a null body: with one, libcurl would read the body from standard input.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, take_answer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, note_handshake_start);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_handshake);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    // Request threads must not be interrupted by libcurl's signal-based timeouts.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    if (const char* file = environment_path("SSL_CERT_FILE")) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, file);
        curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, file);
    }
    if (const char* dir = environment_path("SSL_CERT_DIR")) {
        curl_easy_setopt(handle, CURLOPT_CAPATH, dir);
        curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, dir);
    }
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const char* header) {
        curl_slist* longer = curl_slist_append(list, header);
        if (longer == nullptr) return false;
        list = longer;
        return true;
    }
};

}  // namespace

BotApiClient::BotApiClient(std::string_view bot_token) : bot_token_(bot_token) {}

std::expected<std::string, CURLcode> BotApiClient::call(std::string_view method, std::string_view form_body,
                                                        bool keep_answer) {
    CURL* handle = lease_.get();
    if (handle == nullptr) return std::unexpected(CURLE_FAILED_INIT);

    HeaderList headers;
    // "Expect:" keeps libcurl from waiting for a "100 Continue" before it sends a large body.
    if (!headers.add("Content-Type: application/x-www-form-urlencoded") || !headers.add("Expect:"))
        return std::unexpected(CURLE_OUT_OF_MEMORY);

    std::string url = std::string(kBotApiEndpoint) + "/bot" + bot_token_ + "/" + std::string(method);
    std::string answer;
    Exchange exchange{.handle = handle, .answer = keep_answer ? &answer : nullptr};
    set_options(handle, url, form_body, headers.list, exchange);
    CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) return std::unexpected(result);
    return answer;
}

}  // namespace jobhook
