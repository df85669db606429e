#pragma once
// The push payload of a hook call, as far as the service uses it.
#include <string>
#include <vector>

namespace jobhook {

// Reading a payload checks every key of the push payload's tables for its type, but keeps only
// what the service uses: the commit list. Keeping the unused texts and records would multiply the
// memory a large payload costs while nothing ever reads them.
struct PushPayload {
    // The `message` of each entry of `commits`, in the order of the array; empty for a commit
    // without one. A null entry of `commits` has no commit object and gives no message.
    std::vector<std::string> commit_messages;
};

}  // namespace jobhook
