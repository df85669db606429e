/*
 * Sorts request paths into the run pages' kinds. One test tells whether a path belongs to the
 * pages at all; run_page_of parses it into a kind and a run id, and the action test builds on that
 * parse.
 */
#include "run_pages/page_paths.hpp"

#include <charconv>
#include <utility>

namespace jobhook {

bool is_run_pages_path(std::string_view path) {
    for (std::string_view page : kRunPagesPaths)
        if (path == page) return true;
    // The slash keeps the match to whole segments: "/runs/x" belongs to the pages, "/runsx" does
    // not.
    return path.starts_with(kRunPagesFolder) && path.substr(kRunPagesFolder.size()).starts_with('/');
}

bool is_run_action_path(std::string_view path) {
    const RunPagePath::Kind kind = run_page_of(path).kind;
    return kind == RunPagePath::Kind::cancel || kind == RunPagePath::Kind::again;
}

RunPagePath run_page_of(std::string_view path) {
    using Kind = RunPagePath::Kind;
    if (path == "/runs") return {Kind::list};
    if (path == "/runs.json") return {Kind::json};
    if (path == "/runs/metrics") return {Kind::metrics};
    constexpr std::string_view kPrefix = "/runs/";
    if (!path.starts_with(kPrefix)) return {Kind::unknown};
    std::string_view digits = path.substr(kPrefix.size());
    Kind kind = Kind::report;
    // "/runs/42/cancel" leaves "42/cancel" after the prefix; the suffix goes and "42" is parsed as
    // the id.
    for (auto [suffix, action] : {std::pair{std::string_view("/cancel"), Kind::cancel}, {"/again", Kind::again}})
        if (digits.ends_with(suffix)) {
            digits.remove_suffix(suffix.size());
            kind = action;
            break;
        }
    // Refuses 0 and leading zeros, so a run has a single path.
    if (digits.empty() || digits.front() == '0') return {Kind::unknown};
    RunId id = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The parse must use up all characters: "4x" stops early and is refused, as is a number too
    // large for RunId.
    if (error != std::errc() || end != digits.data() + digits.size() || id < 1) return {Kind::unknown};
    return {kind, id};
}

}  // namespace jobhook
