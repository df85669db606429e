#pragma once
// Which git server sent a job's request, and how its payload is read: Gitea (an X-Gitea-Event
// header, or no event header at all), GitHub (X-GitHub-Event without X-Gitea-Event, since Gitea
// sends both) or GitLab (X-Gitlab-Event). A GET always carries a Gitea payload in its query; a POST
// carries its payload in the body.
#include <string_view>

#include "http/request.hpp"
#include "payload/payload.hpp"

namespace jobhook {

struct HookDelivery {
    PayloadShape sender = PayloadShape::gitea;
    std::string_view event;     // the sender's event header: "push", "Push Hook"; empty if none
    std::string_view delivery;  // the sender's delivery id header; empty if none
    PayloadCarrier carrier = PayloadCarrier::query;  // a GET's query, or a POST's body of its type
    bool ping = false;          // GitHub's ping, sent when a hook is created: nothing runs

    // A POST body with content that is no payload form (415): a non-empty body that is neither
    // JSON nor a form.
    bool unsupported_body = false;

    bool posted() const { return carrier != PayloadCarrier::query; }
};

HookDelivery hook_delivery(const Request& request);

// Reads the request's payload: from the query for a GET (the strict reader), from the body for a
// POST (the reader of its sender). The text is kept when asked for, for a signature check, and so
// is the body; else the body is read in place and left empty. What reading a body costs is taken
// from the allowance (see read_request_payload).
RequestPayload read_delivered_payload(Request& request, const HookDelivery& delivery, bool keep_text,
                                     MemoryAllowance* allowance = nullptr);

}  // namespace jobhook
