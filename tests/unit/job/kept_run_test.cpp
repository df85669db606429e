#include "job/kept_run.hpp"

#include <gtest/gtest.h>

#include "runs/run_reading.hpp"
#include "runs/runs_schema.hpp"
#include "temp_dir.hpp"

namespace jobhook {
namespace {

// A failure after a run's end (its record, its announcement) ends it once more on the way out: the
// stored run stays as it ended.
TEST(KeptRun, EndsOnce) {
    test_support::TempDir dir;
    auto store = RunStore::open(dir / "runs.sqlite").value();
    KeptRun kept{store.get(), store->begin(RunStart{.job = "deploy", .started_at = 1, .client = "127.0.0.1"}), 10};
    ASSERT_TRUE(kept.id);
    kept.ended(true, "Command: true\n---\n");
    kept.ended(false, {});
    auto reader = open_runs_database(dir / "runs.sqlite", RunsAccess::read_only).value();
    StoredReport stored = stored_report(reader.get(), *kept.id).value().value();
    EXPECT_EQ(stored.state + " " + stored.report, "ok Command: true\n---\n");
}

}  // namespace
}  // namespace jobhook
