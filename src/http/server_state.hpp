#pragma once
// What the connections of a running server share.
#include <atomic>
#include <chrono>
#include <boost/intrusive/list.hpp>
#include <cstddef>
#include <functional>
#include <mutex>

namespace jobhook {

// A connection while it waits for (the rest of) a request head or body. Linked and unlinked on the
// I/O thread only; it unlinks itself when destroyed.
class HeadWaiter
    : public boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
public:
    // Ends the connection: the stop drops requests that have not been read whole.
    virtual void close_for_stop() = 0;
    // Whether it waits for the first byte of a request, with none in progress.
    virtual bool idle() const = 0;

    // When its present wait began; set as it is linked.
    std::chrono::steady_clock::time_point waiting_since;

protected:
    ~HeadWaiter() = default;
};

// What the connections share: whether a stop has begun, the requests served on threads of their
// own that it waits for (see RequestLease), the connections that wait for a request, and how many
// are open.
class ServerState {
public:
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }

    // On the I/O thread: from now on no lease is given and no connection waits for a head. Closes
    // the connections that wait for one. on_drained is called once every lease has ended: at once,
    // on this thread, when none is held.
    void begin_stop(std::function<void()> on_drained);

    // On the I/O thread, around each read of a request: the connection is waiting and a stop
    // closes it.
    void waiting(HeadWaiter& connection);
    static void done_waiting(HeadWaiter& connection);

    // On the I/O thread, when the process is out of descriptors: closes up to `count` of the
    // connections that have waited longest since their last read began, and at least `least`
    // (a connection just accepted has had no chance to be read), idle ones before those with a
    // request in progress, so that a new client can be served. Returns how many it closed.
    std::size_t close_longest_waiting(std::size_t count, std::chrono::steady_clock::duration least);

    // Connections open now; each counts itself while it lives.
    void connection_opened() { connections_.fetch_add(1, std::memory_order_relaxed); }
    void connection_closed() { connections_.fetch_sub(1, std::memory_order_relaxed); }
    std::size_t connections() const { return connections_.load(std::memory_order_relaxed); }

private:
    friend class RequestLease;
    // False once a stop has begun.
    bool begin_lease();
    // The last to end during a stop calls the stop's on_drained, on this thread.
    void end_lease();

    std::mutex lock_;  // guards the count, the change of stopping_ and on_drained_
    std::size_t leases_ = 0;
    std::atomic<bool> stopping_{false};
    std::function<void()> on_drained_;
    std::atomic<std::size_t> connections_{0};
    boost::intrusive::list<HeadWaiter, boost::intrusive::constant_time_size<false>> waiting_;
};

}  // namespace jobhook
