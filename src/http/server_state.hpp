#pragma once
// What the connections of a running server share: the job requests under way, whether a stop has
// begun, and the connections that wait for a request head, which a stop closes.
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

// A job request passes three marks: begin_job before its chain runs, job_ended once the chain has
// returned (the job has run; its reply is about to go out), end_job once its reply has been written
// (or has failed) and its access line is out. Until job_ended it counts as a running job, until
// end_job as unfinished: a stop waits for every unfinished one.
class ServerState {
public:
    // False once a stop has begun: the request is then dropped unanswered.
    bool begin_job();
    void job_ended();
    // The last to end during a stop calls the stop's on_drained, on this thread.
    void end_job();

    // A job that goes on after its request has been answered: counted as running and unfinished,
    // as its request was, until it calls job_ended and end_job itself. Taken while its request
    // still counts, so it is taken during a stop as well.
    void hold_job();

    bool stopping() const { return stopping_.load(std::memory_order_acquire); }

    // On the I/O thread: from now on no job starts and no connection waits for a head. Closes the
    // connections that wait for one, and returns how many jobs are running. on_drained is called
    // once nothing is unfinished: at once, on this thread, when nothing is.
    std::size_t begin_stop(std::function<void()> on_drained);

    std::size_t running_jobs() const;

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
    mutable std::mutex lock_;  // guards the counts, the change of stopping_ and on_drained_
    std::size_t running_ = 0;
    std::size_t unfinished_ = 0;
    std::atomic<bool> stopping_{false};
    std::function<void()> on_drained_;
    std::atomic<std::size_t> connections_{0};
    boost::intrusive::list<HeadWaiter, boost::intrusive::constant_time_size<false>> waiting_;
};

}  // namespace jobhook
