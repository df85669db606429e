/*
 * Checks the parsers of Linux /proc texts on fixed samples, where a missing field or line must
 * give no value rather than zero, then checks the real figures of the running test process within
 * loose bounds.
 */
#include "metrics/process_metrics.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace jobhook {
namespace {

TEST(ProcessMetrics, FieldsOfProcTexts) {
    // The command name may hold spaces and parentheses; fields count from its last ")".
    const char* stat =
        "4242 (job (x) y) S 1 4242 4242 0 -1 4194560 500 0 0 0 10 5 0 0 20 0 3 0 123456 10000000 1200 "
        "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
    // The state "S" is field 3, so 123456 is field 22, the start time in clock ticks since boot.
    EXPECT_EQ(start_ticks_from_stat(stat), 123456u);
    EXPECT_EQ(start_ticks_from_stat("4242 (short) S 1"), std::nullopt);
    EXPECT_EQ(start_ticks_from_stat(""), std::nullopt);

    EXPECT_EQ(boot_time_from_stat("cpu  1 2 3\nintr 5\nbtime 1797400000\nprocesses 9\n"), 1797400000u);
    EXPECT_EQ(boot_time_from_stat("cpu  1 2 3\n"), std::nullopt);

    EXPECT_EQ(resident_pages_from_statm("5000 1234 300 10 0 700 0\n"), 1234u);
    EXPECT_EQ(resident_pages_from_statm("5000"), std::nullopt);
}

TEST(ProcessMetrics, ThisProcess) {
    auto start = process_start_time_seconds();
    ASSERT_TRUE(start);
    const double now = static_cast<double>(std::time(nullptr));
    // std::time drops the fraction of a second, so the start may come out slightly later than now.
    EXPECT_LE(*start, now + 1);
    EXPECT_GT(*start, now - 24 * 3600);  // a test process started today
    auto resident = process_resident_memory_bytes();
    ASSERT_TRUE(resident);
    EXPECT_GT(*resident, 1024 * 1024);
}

}  // namespace
}  // namespace jobhook
