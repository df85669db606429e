#pragma once
// The push payload of a hook call, as far as the service uses it.
#include <string>

namespace jobhook {

// Reading a payload checks every key of the push payload's tables for its type, but keeps only
// what the service uses: the commit list, the secret that older git servers send as proof, and the
// fields of the push that filters, scripts and kept runs see.
struct PushPayload {
    // The `message` of each entry of `commits`, in the order of the array, joined with "\n" between
    // each two and none after the last; an entry without a message adds an empty one. A null entry
    // has no commit object and adds nothing. Kept joined, the way the commit step uses it, so that a
    // payload of a great many small commits costs no more memory than its own text.
    std::string commit_list;
    // The top-level `secret`; empty when absent or null.
    std::string secret;
    // What the ref filters, the push variables and a kept run use; each empty when absent or null.
    std::string ref;         // `ref`: "refs/heads/main", "refs/tags/v1.0"
    std::string before;      // `before`: the commit the ref pointed at
    std::string after;       // `after`: the commit it points at now; all zeros once deleted
    bool deleted = false;    // `deleted`: true for a push that deleted its ref
    std::string repository;  // the repository's full name, "owner/name"
    std::string pusher;      // who pushed
};

}  // namespace jobhook
