/*
 * Checks the wording of the records for stopping and reloading. Each table row calls one record
 * function and holds the exact text expected from it.
 */
#include "startup/lifecycle_records.hpp"

#include <gtest/gtest.h>


namespace jobhook {
namespace {

TEST(LifecycleRecords, CountsAndSignalsAreWrittenOut) {
    struct Case {
        std::string record;
        std::string expected;
    };
    // Counts of 0 and 2 take "jobs", 1 takes "job". A reload error passes through with its line
    // break unchanged, and an empty listen setting is reported as :80, the port it stands for.
    const Case cases[] = {
        {stopping_record("SIGTERM", 2), "Stopping on SIGTERM: waiting for 2 running jobs"},
        {stopping_record("SIGINT", 1), "Stopping on SIGINT: waiting for 1 running job"},
        {stopping_record("SIGTERM", 0), "Stopping on SIGTERM: waiting for 0 running jobs"},
        {std::string(kStoppedRecord), "Stopped"},
        {stopping_at_once_record(2), "Stopping at once: 2 jobs still running"},
        {stopping_at_once_record(1), "Stopping at once: 1 job still running"},
        {reloaded_record(3), "Reloaded: 3 jobs"},
        {reloaded_record(1), "Reloaded: 1 job"},
        {reloaded_record(0), "Reloaded: 0 jobs"},
        {reload_failed_record("yaml: unmarshal errors:\n  line 2: x"), "Reload failed: yaml: unmarshal errors:\n  line 2: x"},
        {listen_stays_record("127.0.0.1:8080"), "Reload: listen stays 127.0.0.1:8080 until restart"},
        {listen_stays_record(""), "Reload: listen stays :80 until restart"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.record, c.expected);
}

}  // namespace
}  // namespace jobhook
