/*
 * Checks how long reports are shortened for storing: limit / 2 bytes stay at either end, around a
 * line that counts the bytes dropped. That line comes on top of the limit, so 9 bytes with a limit
 * of 8 become 4 + 28 + 4 = 36.
 */
#include "runs/report_cap.hpp"

#include <gtest/gtest.h>

#include <string>

namespace jobhook {
namespace {

TEST(ReportCap, KeepsTheFirstAndLastHalfAroundOneLine) {
    const struct {
        std::string report;
        std::size_t limit;
        std::string stored;
    } cases[] = {
        {"", 8, ""},
        {"12345678", 8, "12345678"},  // at the limit: whole
        {"123456789", 8, "1234\n[... 1 bytes left out ...]\n6789"},
        {"abcdefghijklmnopqrstuvwxyz", 8, "abcd\n[... 18 bytes left out ...]\nwxyz"},
        {"abcdefghij", 9, "abcd\n[... 2 bytes left out ...]\nghij"},  // an odd limit keeps two equal halves
    };
    for (const auto& c : cases) EXPECT_EQ(capped_report(c.report, c.limit), c.stored) << c.report;
}

TEST(ReportCap, SixteenMiBIsTheLimit) {
    std::string report(kStoredReportLimit, 'a');
    std::string capped;
    EXPECT_EQ(stored_form(report, capped).data(), report.data()) << "a report within the limit is not copied";
    // The three bytes go in at 8 MiB, exactly between the two halves that are kept, so they are
    // the ones left out.
    report.insert(report.size() / 2, 3, 'b');
    std::string_view stored = stored_form(report, capped);
    EXPECT_EQ(stored.size(), kStoredReportLimit + std::string("\n[... 3 bytes left out ...]\n").size());
    // The first half ends at 8 MiB; 28 is the length of the omission line with both its newlines.
    EXPECT_EQ(stored.substr(8 * 1024 * 1024, 28), "\n[... 3 bytes left out ...]\n");
    EXPECT_EQ(stored.find("bbb"), std::string_view::npos) << "the bytes in the middle are left out";
}

}  // namespace
}  // namespace jobhook
