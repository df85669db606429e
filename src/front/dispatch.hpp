#pragma once
// What a request whose head has been read gets: its job (GET, or POST with its body), the trailing-slash redirect, the
// unmatched chain (the 404 reply, or the answer to a cross-origin preflight), or a refusal. A
// decision from the request and the routes alone; the session carries it out.
#include <cstddef>

#include "http/request.hpp"
#include "http/request_target.hpp"
#include "front/router.hpp"

namespace jobhook {

struct Dispatch {
    enum class Kind { run_job, redirect, unmatched, refuse };
    Kind kind = Kind::unmatched;
    std::size_t route = 0;  // run_job: the index of the job's endpoint
    int status = 0;         // refuse: the status to answer with
    // The client waits for "100 Continue" before it sends the body (Expect: 100-continue, HTTP/1.1).
    bool send_continue = false;
    // A POST to a job: its body carries the push payload and is kept for the job.
    bool keeps_body = false;
    RequestTarget target;   // the request target taken apart; empty for a refusal
};

// Refused with 400: an HTTP/1.1 request without a Host line, a request with more than one, and a
// target that cannot be read.
Dispatch dispatch_request(const Request& request, const Router& router);

}  // namespace jobhook
