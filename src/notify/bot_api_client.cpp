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
constexpr auto kAnswerTimeout = std::chrono::seconds(30);

struct BotApiCall {
    CURL* handle = nullptr;
    std::string* answer = nullptr;  // null: the answer is read and dropped
    std::optional<Clock::time_point> handshake_start;
    // When the request last made progress going out: the start of its sending, then each time
    // more of its body went out. Once it has gone out whole, the wait for the answer runs from here.
    std::optional<Clock::time_point> last_sent;
    curl_off_t sent_bytes = 0;
};

size_t take_answer(char* data, size_t size, size_t count, void* call_ptr) {
    auto* call = static_cast<BotApiCall*>(call_ptr);
    size_t bytes = size * count;
    if (call->answer == nullptr) return bytes;
    try {
        call->answer->append(data, bytes);
    } catch (const std::bad_alloc&) {
        return 0;  // ends the exchange as failed
    }
    return bytes;
}

// libcurl sets up the TLS context of a new connection just before its handshake, after the TCP
// connection (and any proxy tunnel) is up: the start of the handshake.
CURLcode note_handshake_start(CURL*, void*, void* call_ptr) {
    static_cast<BotApiCall*>(call_ptr)->handshake_start = Clock::now();
    return CURLE_OK;
}

bool handshake_too_long(const BotApiCall& call, Clock::time_point now) {
    if (!call.handshake_start) return false;
    curl_off_t handshake_done = 0;
    curl_easy_getinfo(call.handle, CURLINFO_APPCONNECT_TIME_T, &handshake_done);
    return handshake_done == 0 && now - *call.handshake_start > kHandshakeTimeout;
}

// The request starts going out once the connection is ready (libcurl notes the pre-transfer time
// then). A Bot API that takes the request and never answers, or stops reading it halfway, would
// otherwise hold the job forever.
bool answer_too_late(BotApiCall& call, curl_off_t sent_bytes, Clock::time_point now) {
    if (!call.last_sent) {
        curl_off_t going_out = 0;
        curl_easy_getinfo(call.handle, CURLINFO_PRETRANSFER_TIME_T, &going_out);
        if (going_out == 0) return false;
        call.last_sent = now;
    }
    if (sent_bytes > call.sent_bytes) {
        call.sent_bytes = sent_bytes;
        call.last_sent = now;
    }
    return now - *call.last_sent > kAnswerTimeout;
}

// Called about once a second while the exchange runs, more often while data moves; a non-zero
// result ends the exchange as failed.
int watch_exchange(void* call_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent_bytes) {
    auto* call = static_cast<BotApiCall*>(call_ptr);
    Clock::time_point now = Clock::now();
    return handshake_too_long(*call, now) || answer_too_late(*call, sent_bytes, now) ? 1 : 0;
}

const char* environment_path(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The handle's options for one call. The share object set by the pool survives a reset.
void set_options(CURL* handle, const std::string& url, std::string_view body, curl_slist* headers,
                 BotApiCall& call) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Never a null body: with one, libcurl would read the body from standard input.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, take_answer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, note_handshake_start);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &call);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watch_exchange);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &call);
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
    BotApiCall call{.handle = handle, .answer = keep_answer ? &answer : nullptr};
    set_options(handle, url, form_body, headers.list, call);
    CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) return std::unexpected(result);
    return answer;
}

}  // namespace jobhook
