#pragma once
// Reads the push payloads of git servers whose payloads have other shapes than the strict tables:
// only the fields the service uses are taken, each only when it has the expected JSON type, and
// everything else is ignored.
#include <expected>
#include <string>
#include <string_view>

#include "payload/memory_allowance.hpp"
#include "payload/push_payload.hpp"

namespace jobhook {

// The shape of a push payload: which names its fields go by.
enum class PayloadShape {
    gitea,   // the strict tables (read_push_payload)
    github,  // `pusher.name`, `repository.full_name`
    gitlab,  // `user_username`, `project.path_with_namespace`
};

// Takes `commits[].message`, `ref`, `before`, `after`, `deleted`, `secret`, and the pusher and
// the repository as the shape names them. Keys are matched exactly. A value of another type than
// expected counts as absent; a commit that is no object adds nothing, one without a string message
// adds an empty one. Unreadable only when the text is not one JSON value (nesting at most as deep
// as the strict reader allows) or its top level is neither an object nor null. The reading's working
// memory counts against the allowance when one is given: throws PayloadOverBudget when it runs out.
std::expected<PushPayload, std::string> read_lenient_payload(std::string json, PayloadShape shape,
                                                             MemoryAllowance* allowance = nullptr);

}  // namespace jobhook
