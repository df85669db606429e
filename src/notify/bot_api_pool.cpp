#include "notify/bot_api_pool.hpp"

#include <array>
#include <mutex>
#include <vector>

namespace jobhook {

namespace {

// More idle handles than this are closed when they come back: enough for a few requests announcing
// at once, without holding connections for every burst.
constexpr std::size_t kMaxIdleHandles = 4;

struct PoolState {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;  // one per kind of shared data
    std::mutex lock;  // guards everything below
    enum { Unopened, Open, Closed } status = Unopened;
    CURLSH* share = nullptr;
    std::vector<CURL*> idle;
    std::size_t on_loan = 0;
};

// Never destroyed: a request thread may still return a handle while the process ends.
PoolState& pool_state() {
    static PoolState* state = new PoolState;
    return *state;
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* state) {
    static_cast<PoolState*>(state)->share_locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* state) {
    static_cast<PoolState*>(state)->share_locks[data].unlock();
}

// libcurl's global set-up, and the share object. Called with the state's lock held.
void open_pool(PoolState& state) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    state.share = curl_share_init();
    if (state.share != nullptr) {
        curl_share_setopt(state.share, CURLSHOPT_USERDATA, &state);
        curl_share_setopt(state.share, CURLSHOPT_LOCKFUNC, lock_share);
        curl_share_setopt(state.share, CURLSHOPT_UNLOCKFUNC, unlock_share);
        // DNS answers only. TLS sessions stay with the handle that made them, so that no OpenSSL
        // object is ever used by two request threads at once: a shared session is read by one
        // thread's handshake while another drops the last reference to it, ordered by nothing
        // but OpenSSL's internal reference count, out of sight of the race checks the tests run
        // under. An idle handle keeps its connection and resumes its own sessions.
        curl_share_setopt(state.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    state.status = PoolState::Open;
}

}  // namespace

BotApiPool::BotApiPool() {
    PoolState& state = pool_state();
    std::lock_guard guard(state.lock);
    if (state.status == PoolState::Unopened) open_pool(state);
}

BotApiPool::~BotApiPool() {
    PoolState& state = pool_state();
    bool released = false;
    {
        std::lock_guard guard(state.lock);
        state.status = PoolState::Closed;
        for (CURL* handle : state.idle) curl_easy_cleanup(handle);
        state.idle.clear();
        // A handle still on loan uses the share; then it is left to the end of the process.
        if (state.on_loan == 0) {
            if (state.share != nullptr) curl_share_cleanup(state.share);
            state.share = nullptr;
            released = true;
        }
    }
    if (released) curl_global_cleanup();
}

CurlLease::CurlLease() {
    PoolState& state = pool_state();
    CURLSH* share = nullptr;
    {
        std::lock_guard guard(state.lock);
        // Start-up opens the pool before any thread starts; this covers a process that did not.
        if (state.status == PoolState::Unopened) open_pool(state);
        if (state.status == PoolState::Open) {
            pooled_ = true;
            ++state.on_loan;
            share = state.share;
            if (!state.idle.empty()) {
                handle_ = state.idle.back();
                state.idle.pop_back();
            }
        }
    }
    if (handle_ != nullptr) {
        curl_easy_reset(handle_);  // drops the last announcement's options, keeps its connections
        return;
    }
    handle_ = curl_easy_init();
    if (handle_ != nullptr && share != nullptr) curl_easy_setopt(handle_, CURLOPT_SHARE, share);
}

CurlLease::~CurlLease() {
    PoolState& state = pool_state();
    if (pooled_) {
        std::lock_guard guard(state.lock);
        --state.on_loan;
        if (handle_ != nullptr && state.status == PoolState::Open && state.idle.size() < kMaxIdleHandles) {
            state.idle.push_back(handle_);
            return;
        }
    }
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

}  // namespace jobhook
