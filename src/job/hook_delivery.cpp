/*
 * Works out from a request's headers who sent it and where its payload lies, a result that run_job
 * hands on to read_delivered_payload, which picks the query or the body by its carrier.
 */
#include "job/hook_delivery.hpp"

namespace jobhook {

HookDelivery hook_delivery(const Request& request) {
    HookDelivery delivery;
    if (request.has_header("X-Gitea-Event")) {
        delivery.event = request.header("X-Gitea-Event");
        delivery.delivery = request.header("X-Gitea-Delivery");
    } else if (request.has_header("X-GitHub-Event")) {
        delivery.sender = PayloadShape::github;
        delivery.event = request.header("X-GitHub-Event");
        delivery.delivery = request.header("X-GitHub-Delivery");
    } else if (request.has_header("X-Gitlab-Event")) {
        delivery.sender = PayloadShape::gitlab;
        delivery.event = request.header("X-Gitlab-Event");
        delivery.delivery = request.header("X-Gitlab-Event-UUID");
    }
    delivery.carrier = payload_carrier(request.method, request.header("Content-Type"));
    // A GET stops here whatever its event header says, so it is neither a ping nor refused for its
    // content type.
    if (!delivery.posted()) return delivery;
    delivery.ping = delivery.sender == PayloadShape::github && delivery.event == "ping";
    // An empty POST passes whatever its type; a text/plain body of one byte is marked, and run_job
    // answers it with 415.
    delivery.unsupported_body = !request.body.empty() && delivery.carrier == PayloadCarrier::other_body;
    return delivery;
}

RequestPayload read_delivered_payload(Request& request, const HookDelivery& delivery, bool keep_text,
                                     MemoryAllowance* allowance) {
    DeliveredPayload delivered{.carrier = delivery.carrier, .sender = delivery.sender, .keep_text = keep_text};
    if (!delivery.posted())
        delivered.query = request.raw_query;
    else  // a signature is checked against the body as sent; otherwise the body is read in place
        delivered.body = keep_text ? request.body : std::move(request.body);
    return read_request_payload(std::move(delivered), allowance);
}

}  // namespace jobhook
