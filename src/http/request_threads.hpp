#pragma once
// The threads that run the requests that may take long. Each running request has a thread of its own for as long as
// it runs; a thread whose request has ended waits a few seconds for the next one before it ends,
// so that a busy service does not pay for creating and tearing down a thread (and its stack
// mappings) per request.
#include <functional>
#include <system_error>

#include "http/chain.hpp"

namespace jobhook {

// Runs the task on an idle request thread, or on a new one. Throws std::system_error when no
// thread can be had.
void run_on_request_thread(std::function<void()> task);

// What a request whose thread could not be started runs instead of its handler: it fails like a
// handler that breaks, "cannot start a thread for the request: ...", and is answered 500.
Handler thread_start_failure(const std::system_error& failure);

}  // namespace jobhook
