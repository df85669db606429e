#pragma once
// The push's fields as variables for the lines of a job with `push_variables: true`. Every value
// comes from the request: a script must quote them, and trust them only once the request has been
// proved with the secret.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/hook_delivery.hpp"
#include "payload/push_payload.hpp"

namespace jobhook {

// Every name the job may get; none of them is passed on from the service's own environment.
inline constexpr std::array<std::string_view, 11> kPushVariableNames = {
    "JOBHOOK_JOB",    "JOBHOOK_RUN",        "JOBHOOK_EVENT",  "JOBHOOK_DELIVERY",
    "JOBHOOK_REF",    "JOBHOOK_BRANCH",     "JOBHOOK_TAG",    "JOBHOOK_BEFORE",
    "JOBHOOK_COMMIT", "JOBHOOK_REPOSITORY", "JOBHOOK_PUSHER",
};

// The values longer than this, or holding a NUL byte, are left out.
inline constexpr std::size_t kPushVariableMaxBytes = 4096;

// "NAME=value" for each field that is known (not empty): the job's name, the delivery's event and
// id, and the payload's ref (with its branch or tag), before, after (as JOBHOOK_COMMIT), repository
// and pusher. No payload gives only what the request's headers tell.
std::vector<std::string> push_variables(std::string_view job, const HookDelivery& delivery,
                                        const PushPayload* payload);

// The variables and, when the run is kept, JOBHOOK_RUN with its id.
std::vector<std::string> with_run_variable(std::vector<std::string> variables, std::optional<std::int64_t> run);

}  // namespace jobhook
