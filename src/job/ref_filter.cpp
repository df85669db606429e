/*
 * Decides from a push's ref whether a job runs, and words the reply and the record of a skipped
 * one. ref_skip strips the prefix, tries the name against the job's patterns and only then looks
 * for a deletion.
 */
#include "job/ref_filter.hpp"

#include <algorithm>
#include <vector>

#include "text/quote.hpp"

namespace jobhook {

namespace {

// Where the character that starts at `i` ends: a UTF-8 lead byte takes its continuation bytes along.
std::size_t character_end(std::string_view text, std::size_t i) {
    // The first byte is passed whatever it is, then its continuation bytes: a three-byte character
    // at 4 ends at 7.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return i;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view name) {
    return std::ranges::any_of(patterns, [&](const std::string& pattern) { return ref_pattern_matches(pattern, name); });
}

// Git reports a deleted ref with a commit of zeros only. An empty text does not count, so a
// payload without the commit is not taken for a deletion.
bool all_zeros(std::string_view commit) {
    return !commit.empty() && commit.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

// Walks the pattern once, keeping for every position of the name whether the pattern so far can
// end there: linear in the name for each piece of the pattern, so no name makes it backtrack.
bool ref_pattern_matches(std::string_view pattern, std::string_view name) {
    const std::size_t n = name.size();
    std::vector<char> reach(n + 1, 0), next(n + 1, 0);
    reach[0] = 1;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        std::ranges::fill(next, 0);
        const char piece = pattern[p];
        if (piece == '*') {
            const bool any = p + 1 < pattern.size() && pattern[p + 1] == '*';
            if (any) ++p;
            bool open = false;
            for (std::size_t i = 0; i <= n; ++i) {
                if (reach[i]) open = true;
                next[i] = open;
                if (!any && i < n && name[i] == '/') open = false;
            }
        } else if (piece == '?') {
            // Moves on by a whole character, so one `?` matches é, which is two bytes in UTF-8.
            for (std::size_t i = 0; i < n; ++i)
                if (reach[i] && name[i] != '/') next[character_end(name, i)] = 1;
        } else {
            for (std::size_t i = 0; i < n; ++i)
                if (reach[i] && name[i] == piece) next[i + 1] = 1;
        }
        reach.swap(next);
    }
    return reach[n];
}

std::optional<RefSkip> ref_skip(const JobSettings& settings, const PushPayload* payload) {
    if (!settings.branches && !settings.tags) return std::nullopt;
    if (payload == nullptr || payload->ref.empty()) return std::nullopt;
    const std::string& ref = payload->ref;
    constexpr std::string_view kBranch = "refs/heads/", kTag = "refs/tags/";
    // Stays false for a ref of a kind the job has no setting for: with `branches` alone, a tag
    // push is skipped.
    bool wanted = false;
    if (settings.branches && ref.starts_with(kBranch))
        wanted = any_matches(*settings.branches, std::string_view(ref).substr(kBranch.size()));
    else if (settings.tags && ref.starts_with(kTag))
        wanted = any_matches(*settings.tags, std::string_view(ref).substr(kTag.size()));
    if (!wanted) return RefSkip{ref, false};
    if (payload->deleted || all_zeros(payload->after)) return RefSkip{ref, true};
    return std::nullopt;
}

std::string skip_reply(const RefSkip& skip) {
    return "Skipped: " + skip.ref + (skip.deleted ? " was deleted\n" : " is not a ref this job runs for\n");
}

std::string skip_record(std::string_view job, const RefSkip& skip) {
    return "Skipped job " + std::string(job) + ": " + without_terminal_controls(skip.ref) +
           (skip.deleted ? " was deleted" : " is not a ref it runs for");
}

}  // namespace jobhook
