#pragma once
// The process-wide part of the Bot API client: libcurl's global set-up, a share object for DNS
// answers, and the easy handles that sit idle between announcements together with
// the open connections they keep for reuse.
#include <curl/curl.h>

namespace jobhook {

// Start-up makes one BotApiPool before any thread starts, so that libcurl's global set-up runs
// while the process has one thread, and keeps it until the process ends; its destructor releases
// the pool, and later announcements then connect afresh. Without one, the first announcement opens
// the pool.
//
// Idle connections are kept inside idle easy handles, not in a shared connection cache: libcurl
// does not support a connection cache shared by easy handles running in several threads at once.
class BotApiPool {
public:
    BotApiPool();
    ~BotApiPool();
    BotApiPool(const BotApiPool&) = delete;
    BotApiPool& operator=(const BotApiPool&) = delete;
};

// An easy handle for one announcement: an idle one from the pool, reset, or a new one. It goes
// back to the pool, connection and all, when the lease ends. Used by one thread at a time.
class CurlLease {
public:
    CurlLease();
    ~CurlLease();
    CurlLease(const CurlLease&) = delete;
    CurlLease& operator=(const CurlLease&) = delete;

    // Null when no handle could be made.
    CURL* get() const { return handle_; }

private:
    CURL* handle_ = nullptr;
    bool pooled_ = false;  // the handle belongs to the pool and is returned to it
};

}  // namespace jobhook
