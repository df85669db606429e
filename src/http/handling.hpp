#pragma once
// What a request whose head has been read whole gets, as the service's front decides it: a handler
// to run inline, one to run on a thread of its own for as long as it may take, or a refusal. The
// server carries the decision out and knows nothing of what the handlers do.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "http/chain.hpp"

namespace jobhook {

struct Handling {
    enum class Kind {
        answer,   // runs inline on the I/O thread: it never blocks
        own_thread,  // may run for minutes: gets a thread of its own, and a lease a stop waits for
        refuse,   // answered with `status` in the refusals' form, and the connection closed
    };
    Kind kind = Kind::answer;
    int status = 0;                 // refuse
    std::span<const Layer> layers;  // run in front of the handler
    const Handler* handler = nullptr;
    // Answer "100 Continue" before reading the body the client holds back for it.
    bool send_continue = false;
    // Keep the body for the handler, read whole before it runs, of at most the server's body limit
    // (413 beyond). Without it the body is read and dropped.
    bool keep_body = false;
    // Called with the error's text when the reply could not be written.
    void (*on_write_failure)(std::string_view error_text) = nullptr;
    // What the handler needs alive until its request has ended (the route table it came from).
    std::shared_ptr<const void> keep;
};

// Decides for a request whose head has been read; may rewrite its path and query as routing read
// them. Called on the I/O thread and on request threads alike.
using Dispatcher = std::function<Handling(Request& request)>;

}  // namespace jobhook
