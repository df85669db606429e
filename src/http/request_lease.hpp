#pragma once
// A request served on a thread of its own is unfinished while anyone holds its lease: its
// connection, until the reply is written and the access line is out, and whatever of the request
// goes on after its reply, which keeps a copy. A stop waits for every lease to end. The lease also
// keeps alive what the request's handler needs (the route table it was routed by).
#include <memory>

#include "http/server_state.hpp"

namespace jobhook {

class RequestLease {
public:
    // None once a stop has begun: the request is then dropped unanswered.
    static std::shared_ptr<const RequestLease> take(std::shared_ptr<ServerState> state,
                                                    std::shared_ptr<const void> keep);

    ~RequestLease();
    RequestLease(const RequestLease&) = delete;
    RequestLease& operator=(const RequestLease&) = delete;

private:
    RequestLease(std::shared_ptr<ServerState> state, std::shared_ptr<const void> keep);

    std::shared_ptr<ServerState> state_;
    std::shared_ptr<const void> keep_;
};

}  // namespace jobhook
