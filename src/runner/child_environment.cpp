/*
 * Prepares the environment handed to child processes: lists of "NAME=value" texts are filtered or
 * overlaid by the free functions, and ChildEnvironment holds a finished list together with the
 * pointer array that exec calls take.
 */
#include "runner/child_environment.hpp"

#include <algorithm>

extern char** environ;

namespace jobhook {

ChildEnvironment::ChildEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    // The pointers lead into entries_, so the entries must not change afterwards; the null at the
    // end marks the end of the array.
    pointers_.reserve(entries_.size() + 1);
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

const char* ChildEnvironment::value(std::string_view name) const {
    // The "=" must follow directly, so "PATH" does not match "PATHEXT=x". "NAME=" gives an empty
    // text, not null.
    for (const std::string& entry : entries_)
        if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name))
            return entry.c_str() + name.size() + 1;
    return nullptr;
}

const ChildEnvironment& service_environment_for_jobs() {
    // Copied once, at the first call; later changes to the service's environment do not show.
    static const ChildEnvironment environment = [] {
        std::vector<std::string> entries;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
        return ChildEnvironment(without_variables(entries, kServiceManagerVariables));
    }();
    return environment;
}

std::string_view variable_name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> without_variables(std::span<const std::string> entries,
                                           std::span<const std::string_view> names) {
    std::vector<std::string> kept;
    kept.reserve(entries.size());
    for (const std::string& entry : entries)
        if (std::ranges::find(names, variable_name_of(entry)) == names.end()) kept.push_back(entry);
    return kept;
}

std::vector<std::string> with_variables(std::vector<std::string> entries, std::vector<std::string> set) {
    // Old entries go first, so {"A=1", "B=2"} with {"A=3"} becomes {"B=2", "A=3"}.
    std::erase_if(entries, [&](const std::string& entry) {
        return std::ranges::any_of(set, [&](const std::string& added) {
            return variable_name_of(added) == variable_name_of(entry);
        });
    });
    for (std::string& entry : set) entries.push_back(std::move(entry));
    return entries;
}

}  // namespace jobhook
