#include "http/request_lease.hpp"

namespace jobhook {

std::shared_ptr<const RequestLease> RequestLease::take(std::shared_ptr<ServerState> state,
                                                       std::shared_ptr<const void> keep) {
    if (!state->begin_lease()) return nullptr;
    return std::shared_ptr<const RequestLease>(new RequestLease(std::move(state), std::move(keep)));
}

RequestLease::RequestLease(std::shared_ptr<ServerState> state, std::shared_ptr<const void> keep)
    : state_(std::move(state)), keep_(std::move(keep)) {}

// The end of the last lease during a stop ends the serving, so it comes last of what this lease
// does; what it kept alive goes after.
RequestLease::~RequestLease() { state_->end_lease(); }

}  // namespace jobhook
