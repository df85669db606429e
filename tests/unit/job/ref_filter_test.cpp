/*
 * Pins down which pushed refs a job runs for. The pattern matcher is tried by itself, on a table
 * and on a very long name; then ref_skip sets a payload's ref against the branch patterns and
 * gives nothing or a skip, which skip_reply and skip_record put into words.
 */
#include "job/ref_filter.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(RefPattern, MatchesByTheRulesOfStarsAndQuestionMarks) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // A star takes any run of characters, even none, but stops at a slash; two or more in a row
    // cross it. A question mark takes one whole UTF-8 character other than a slash, here also one
    // of two bytes. Brackets, dots and backslashes stand for themselves.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "mainline", false},
        {"main", "Main", false},
        {"release/*", "release/1.2", true},
        {"release/*", "release/", true},
        {"release/*", "release/1.2/hotfix", false},
        {"release/*", "release", false},
        {"release/**", "release/1.2/hotfix", true},
        {"**", "", true},
        {"**", "a/b/c", true},
        {"*", "a/b", false},
        {"*", "", true},
        {"*-fix", "a-fix", true},
        {"*-fix", "a/b-fix", false},
        {"**-fix", "a/b-fix", true},
        {"v?", "v1", true},
        {"v?", "v12", false},
        {"v?", "v", false},
        {"v?", "v/", false},
        {"v?", "v\xC3\xA9", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY/c", false},
        {"***", "a/b", true},
        {"v1.0", "v1x0", false},
        {"[ab]", "[ab]", true},
        {"[ab]", "a", false},
        {"a\\*", "a\\bc", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ref_pattern_matches(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
}

TEST(RefPattern, ALongNameWithManyStarsDoesNotBacktrack) {
    // The first pattern fails only at its final b, so a matcher that retried every split of the
    // name among the nine stars would not finish in useful time.
    const std::string name(200'000, 'a');
    EXPECT_FALSE(ref_pattern_matches("*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(ref_pattern_matches("*a*a*a*a*a*a*a*a*", name));
}

TEST(RefFilter, SkipsWhatNoPatternTakesAndDeletions) {
    JobSettings settings;
    settings.branches = std::vector<std::string>{"main"};
    PushPayload payload;
    EXPECT_FALSE(ref_skip(settings, nullptr)) << "no payload: not filtered";
    EXPECT_FALSE(ref_skip(settings, &payload)) << "no ref: not filtered";

    payload.ref = "refs/heads/dev";
    auto skip = ref_skip(settings, &payload);
    ASSERT_TRUE(skip);
    EXPECT_EQ(skip_reply(*skip), "Skipped: refs/heads/dev is not a ref this job runs for\n");
    EXPECT_EQ(skip_record("deploy", *skip), "Skipped job deploy: refs/heads/dev is not a ref it runs for");

    payload.ref = "refs/tags/main";
    EXPECT_TRUE(ref_skip(settings, &payload)) << "a tag is not a branch";

    payload.ref = "refs/heads/main";
    EXPECT_FALSE(ref_skip(settings, &payload));
    // Forty zeros is git's id for no commit, sent for a deleted ref. The ref passes the filter
    // here, so the deletion alone is the reason.
    payload.after = std::string(40, '0');
    skip = ref_skip(settings, &payload);
    ASSERT_TRUE(skip);
    EXPECT_EQ(skip_record("deploy", *skip), "Skipped job deploy: refs/heads/main was deleted");
    EXPECT_EQ(skip_reply(*skip), "Skipped: refs/heads/main was deleted\n");
    // With another id in place, the deleted flag has to cause the skip by itself.
    payload.after = "1";
    payload.deleted = true;
    EXPECT_TRUE(ref_skip(settings, &payload));
    EXPECT_FALSE(ref_skip(JobSettings{}, &payload)) << "a job without filters runs deletions too";

    // The deleted flag is still set, yet the record names the mismatch: that reason comes first.
    payload.ref = "refs/heads/\x1b[2Jx";
    skip = ref_skip(settings, &payload);
    ASSERT_TRUE(skip);
    EXPECT_EQ(skip_record("deploy", *skip), "Skipped job deploy: refs/heads/\\x1b[2Jx is not a ref it runs for")
        << "the log shows a control byte of the ref escaped";
}

}  // namespace
}  // namespace jobhook
