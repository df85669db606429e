#pragma once
// The branch and tag filters of a job: a job with `branches` or `tags` runs only for a push to a
// ref that one of their patterns matches, and never for a push that deletes its ref.
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "payload/push_payload.hpp"

namespace jobhook {

// Whether a branch or tag name matches a pattern: "*" stands for any characters but "/", "**" for
// any characters, "?" for one character other than "/"; everything else stands for itself.
bool ref_pattern_matches(std::string_view pattern, std::string_view name);

// Why a request is not run for its job.
struct RefSkip {
    std::string ref;
    bool deleted = false;  // the ref matches, but the push deleted it
};

// A request is filtered only when the job has either setting and its payload was read and has a
// `ref`; a ref that no pattern matches is skipped before a deletion is looked at.
std::optional<RefSkip> ref_skip(const JobSettings& settings, const PushPayload* payload);

// "Skipped: refs/heads/dev is not a ref this job runs for\n", "Skipped: refs/heads/main was deleted\n"
std::string skip_reply(const RefSkip& skip);
// "Skipped job deploy: refs/heads/dev is not a ref it runs for", "... refs/heads/main was deleted"
std::string skip_record(std::string_view job, const RefSkip& skip);

}  // namespace jobhook
