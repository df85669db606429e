#pragma once
// The push payload of a hook call, as far as the service uses it.
#include <string>

namespace jobhook {

// Reading a payload checks every key of the push payload's tables for its type, but keeps only
// what the service uses: the commit list, the secret that older git servers send as proof, and
// what a kept run notes of the push.
struct PushPayload {
    // The `message` of each entry of `commits`, in the order of the array, joined with "\n" between
    // each two and none after the last; an entry without a message adds an empty one. A null entry
    // has no commit object and adds nothing. Kept joined, the way the commit step uses it, so that a
    // payload of a great many small commits costs no more memory than its own text.
    std::string commit_list;
    // The top-level `secret`; empty when absent or null.
    std::string secret;
    // What a kept run notes of the push: the top-level `ref` and `after` (the commit after the
    // push), and the `login` of the `pusher`; each empty when absent or null.
    std::string ref;
    std::string after;
    std::string pusher;
};

}  // namespace jobhook
