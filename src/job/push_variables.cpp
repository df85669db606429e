/*
 * Builds the NAME=value entries that describe a push to a job's lines. The request's headers and
 * the payload supply the first set, and the run's id is appended separately, since a run may have
 * none.
 */
#include "job/push_variables.hpp"

namespace jobhook {

std::vector<std::string> push_variables(std::string_view job, const HookDelivery& delivery,
                                        const PushPayload* payload) {
    std::vector<std::string> variables;
    // A value that fails a test is dropped whole, not cut, because an environment entry would end
    // at its first NUL.
    auto add = [&](std::string_view name, std::string_view value) {
        if (value.empty() || value.size() > kPushVariableMaxBytes) return;
        if (value.find('\0') != std::string_view::npos) return;
        variables.push_back(std::string(name) + "=" + std::string(value));
    };
    add("JOBHOOK_JOB", job);
    add("JOBHOOK_EVENT", delivery.event);
    add("JOBHOOK_DELIVERY", delivery.delivery);
    if (payload == nullptr) return variables;
    const std::string_view ref = payload->ref;
    add("JOBHOOK_REF", ref);
    // The prefix is 11 characters long, so refs/heads/feature/x gives feature/x.
    if (ref.starts_with("refs/heads/")) add("JOBHOOK_BRANCH", ref.substr(11));
    if (ref.starts_with("refs/tags/")) add("JOBHOOK_TAG", ref.substr(10));
    add("JOBHOOK_BEFORE", payload->before);
    add("JOBHOOK_COMMIT", payload->after);
    add("JOBHOOK_REPOSITORY", payload->repository);
    add("JOBHOOK_PUSHER", payload->pusher);
    return variables;
}

std::vector<std::string> with_run_variable(std::vector<std::string> variables, std::optional<std::int64_t> run) {
    if (run) variables.push_back("JOBHOOK_RUN=" + std::to_string(*run));
    return variables;
}

}  // namespace jobhook
