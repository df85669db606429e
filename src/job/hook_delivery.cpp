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
    delivery.posted = request.method == "POST";
    if (!delivery.posted) return delivery;
    delivery.ping = delivery.sender == PayloadShape::github && delivery.event == "ping";
    delivery.unsupported_body = !request.body.empty() && body_form(request.header("Content-Type")) == BodyForm::other;
    return delivery;
}

RequestPayload read_delivered_payload(Request& request, const HookDelivery& delivery, bool keep_text,
                                     MemoryAllowance* allowance) {
    if (!delivery.posted) return ExtractPayload(request.raw_query, keep_text);
    const BodyForm form = body_form(request.header("Content-Type"));
    // A signature is checked against the body as sent; otherwise the body is read in place.
    std::string body = keep_text ? request.body : std::move(request.body);
    return ExtractPostedPayload(std::move(body), form, delivery.sender, keep_text, allowance);
}

}  // namespace jobhook
