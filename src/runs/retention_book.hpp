#pragma once
// Which runs of each job the database holds, oldest first, and which of them have not ended: all
// that retention needs. Kept in memory, so that no index on the job is written with every run.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runs/run_record.hpp"

namespace jobhook {

// The runs that retention deletes when one run ends, and the job they belong to.
struct Doomed {
    std::string job;
    std::vector<RunId> ids;
};

class RetentionBook {
public:
    // A run now in the database; ids come in the order they were given.
    void add(const std::string& job, RunId id, bool ended);
    // A run whose insert did not stay after all.
    void remove(RunId id);

    // Run `id` ends: its job's ended runs beyond the newest `keep` (the ending run counts as ended)
    // leave the book and are returned for deletion; none when the run is not in the book.
    std::optional<Doomed> end(RunId id, std::int64_t keep);
    // The deletion and the end were not written: the book is as it was before `end`.
    void undo_end(RunId id, const Doomed& doomed);

    // Runs an earlier service left waiting or running have ended as interrupted.
    void interrupted(RunId id);

private:
    std::map<std::string, std::deque<RunId>, std::less<>> runs_of_job_;
    std::unordered_map<RunId, std::string> not_ended_;  // a waiting or running run's job
};

}  // namespace jobhook
