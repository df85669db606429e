#include "runner/child_environment.hpp"

#include <algorithm>

extern char** environ;

namespace jobhook {

ChildEnvironment::ChildEnvironment(std::span<const std::string_view> unset, std::vector<std::string> set) {
    auto unset_here = [&](std::string_view entry) {
        const std::string_view name = entry.substr(0, entry.find('='));
        return std::ranges::find(unset, name) != unset.end();
    };
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (!unset_here(*entry)) entries_.emplace_back(*entry);
    for (std::string& entry : set) entries_.push_back(std::move(entry));
    pointers_.reserve(entries_.size() + 1);
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

}  // namespace jobhook
