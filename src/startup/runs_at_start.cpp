#include "startup/runs_at_start.hpp"

#include "log/logger.hpp"
#include "metrics/service_metrics.hpp"
#include "runs/run_store.hpp"
#include "runs/runs_schema.hpp"

namespace jobhook {

std::expected<void, std::string> open_service_runs(const RunsSettings& runs) {
    if (!runs.database) return {};
    auto store = RunStore::open(*runs.database);
    if (!store) return std::unexpected(cannot_open_record(*runs.database, store.error()));
    // A database that opens but cannot be written now is a fault like any later one: the service
    // starts, its runs go on without being kept where a write fails, and the leftovers are marked
    // once it can be written.
    (*store)->interrupt_leftovers([](RunId id, const std::string& job) {
        log_record({interrupted_record(id, job)});
        // Ended by this service: the metrics count them among the interrupted runs.
        count_run_end(job, RunResult::interrupted, {});
    });
    use_service_runs(std::move(*store));
    return {};
}

std::string runs_database_stays_record(const std::optional<std::string>& database) {
    return "Reload: runs.database stays " + (database ? *database : std::string("unset")) + " until restart";
}

}  // namespace jobhook
