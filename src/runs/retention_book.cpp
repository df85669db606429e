#include "runs/retention_book.hpp"

#include <algorithm>
#include <vector>

namespace jobhook {

void RetentionBook::add(const std::string& job, RunId id, bool ended) {
    runs_of_job_[job].push_back(id);
    if (!ended) not_ended_.emplace(id, job);
}

void RetentionBook::remove(RunId id) {
    auto open = not_ended_.find(id);
    if (open == not_ended_.end()) return;
    std::erase(runs_of_job_[open->second], id);
    not_ended_.erase(open);
}

std::optional<Doomed> RetentionBook::end(RunId id, std::int64_t keep) {
    auto open = not_ended_.find(id);
    if (open == not_ended_.end()) return std::nullopt;
    Doomed doomed{.job = open->second, .ids = {}};
    not_ended_.erase(open);
    std::deque<RunId>& runs = runs_of_job_[doomed.job];
    // The newest `keep` stay; of the older ones, those that have not ended stay until they have, so
    // that no run is deleted under its own writes.
    std::vector<RunId> staying;
    for (std::int64_t beyond = static_cast<std::int64_t>(runs.size()) - keep; beyond > 0; --beyond) {
        RunId oldest = runs.front();
        runs.pop_front();
        (not_ended_.contains(oldest) ? staying : doomed.ids).push_back(oldest);
    }
    runs.insert(runs.begin(), staying.begin(), staying.end());
    return doomed;
}

void RetentionBook::undo_end(RunId id, const Doomed& doomed) {
    std::deque<RunId>& runs = runs_of_job_[doomed.job];
    for (RunId run : doomed.ids) runs.insert(std::ranges::lower_bound(runs, run), run);
    not_ended_.emplace(id, doomed.job);
}

void RetentionBook::interrupted(RunId id) { not_ended_.erase(id); }

}  // namespace jobhook
