#include "startup/runs_at_start.hpp"

#include "log/logger.hpp"
#include "runs/run_store.hpp"
#include "runs/runs_schema.hpp"

namespace jobhook {

std::expected<void, std::string> open_service_runs(const RunsSettings& runs) {
    if (!runs.database) return {};
    auto store = RunStore::open(*runs.database);
    if (!store) return std::unexpected(cannot_open_record(*runs.database, store.error()));
    // A database that opens but cannot be written now is a fault like any later one: the service
    // starts, and its runs go on without being kept where a write fails.
    auto interrupted = (*store)->interrupt_leftovers();
    if (!interrupted)
        log_record({runs_fault_record(interrupted.error())});
    else
        for (const auto& [id, job] : *interrupted) log_record({interrupted_record(id, job)});
    use_service_runs(std::move(*store));
    return {};
}

std::string runs_database_stays_record(const std::optional<std::string>& database) {
    return "Reload: runs.database stays " + (database ? *database : std::string("unset")) + " until restart";
}

}  // namespace jobhook
