/*
 * Keeps a process-wide map from run id to cancel mark. A CancelEntry adds its run and removes it
 * when destroyed; cancel_run sets the mark under the map's lock, then wakes the run if it still
 * waits for its turn.
 */
#include "job/run_cancels.hpp"

#include <map>
#include <mutex>

#include "job/run_turns.hpp"

namespace jobhook {
namespace {

struct Registry {
    std::mutex lock;
    std::map<RunId, std::shared_ptr<CancelMark>> runs;
};

Registry& registry() {
    static Registry runs;
    return runs;
}

}  // namespace

CancelEntry::CancelEntry(RunId id) : id_(id), mark_(std::make_shared<CancelMark>()) {
    Registry& runs = registry();
    std::lock_guard guard(runs.lock);
    runs.runs[id] = mark_;
}

CancelEntry::~CancelEntry() {
    if (!mark_) return;
    Registry& runs = registry();
    std::lock_guard guard(runs.lock);
    runs.runs.erase(id_);
}

bool cancel_run(RunId id, const std::string& client) {
    {
        Registry& runs = registry();
        std::lock_guard guard(runs.lock);
        auto found = runs.runs.find(id);
        if (found == runs.runs.end()) return false;
        CancelMark& mark = *found->second;
        // A second cancel keeps the first client's name. `by` is filled before `set`, so a thread
        // that sees `set` can read the name without the lock.
        if (!mark.set.load()) {
            mark.by = client;
            mark.set.store(true);
        }
    }
    // A run that starts meanwhile sees its mark before its first line.
    RunTurns::shared().cancel_waiting(id);
    return true;
}

}  // namespace jobhook
