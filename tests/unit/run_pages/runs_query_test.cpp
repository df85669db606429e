/*
 * Checks how the run list reads its query string: the limit, with its default, range and refusals,
 * and the job filter. A bad limit yields an error text rather than a corrected number.
 */
#include "run_pages/runs_query.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace jobhook {
namespace {

// Of repeated limits the first wins, so 5 beats 7. Digits alone are accepted, and a number too
// large for an int is refused like any other out of range.
TEST(RunsQuery, LimitFromOneToAThousandDefaultingToAHundred) {
    const struct {
        std::string query;
        std::optional<int> limit;  // none: refused
    } cases[] = {
        {"", 100},
        {"job=deploy", 100},
        {"limit=1", 1},
        {"limit=1000", 1000},
        {"job=x&limit=50", 50},
        {"limit=5&limit=7", 5},
        {"limit=0", std::nullopt},
        {"limit=1001", std::nullopt},
        {"limit=-3", std::nullopt},
        {"limit=+3", std::nullopt},
        {"limit=3.0", std::nullopt},
        {"limit=ten", std::nullopt},
        {"limit=", std::nullopt},
        {"limit=99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        auto limit = limit_of_query(c.query);
        // Stops the test on a mismatch, so that both optionals hold a value when they are read
        // below.
        ASSERT_EQ(limit.has_value(), c.limit.has_value()) << c.query;
        if (limit) {
            EXPECT_EQ(*limit, *c.limit) << c.query;
        }
    }
}

TEST(RunsQuery, TheReasonIsOneLineAndQuotesWhatCame) {
    // %0A decodes to a line feed, which must come back as a backslash and an n to keep the message
    // on one line.
    auto limit = limit_of_query("limit=1%0A2");
    ASSERT_FALSE(limit);
    EXPECT_EQ(limit.error(), "limit must be a whole number from 1 to 1000, not \"1\\n2\"");
}

TEST(RunsQuery, JobIsDecodedAndMayBeEmpty) {
    EXPECT_EQ(job_of_query("job=web%2Fbuild"), "web/build");
    EXPECT_EQ(job_of_query("job=a+b"), "a b");
    // An empty job is a value of its own, distinct from nullopt when the query has no job.
    EXPECT_EQ(job_of_query("job="), "");
    EXPECT_EQ(job_of_query("limit=3"), std::nullopt);
}

}  // namespace
}  // namespace jobhook
