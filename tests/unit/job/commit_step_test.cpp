/*
 * Runs the commit step on payloads taken from a query string and compares what it writes to
 * stderr. A readable payload gives the commit list, an unreadable one a single error line, and an
 * absent one nothing. Capture has to start before each step and is ended by fetching the text, so
 * every step is judged by its own output.
 */
#include <gtest/gtest.h>

#include <string>

#include "job/commit_step.hpp"
#include "payload/payload.hpp"

namespace jobhook {
namespace {

RequestPayload payload_of(std::string_view raw_query) { return read_request_payload({.query = raw_query}); }

// What the log gets after its date and time prefix ("2026/12/15 13:16:23 ").
std::string without_time_prefix(const std::string& record) { return record.size() < 20 ? record : record.substr(20); }

TEST(CommitStep, LogsTheCommitListWhenAPayloadCame) {
    Config config;  // announcements off
    testing::internal::CaptureStderr();
    commit_step(payload_of("payload=%7B%22commits%22%3A%5B%7B%22message%22%3A%22one%5Cn%22%7D%2C"
                                   "%7B%22message%22%3A%22two%5Cn%22%7D%5D%7D"),
                config);
    // The messages are joined by a newline and one more ends the record. Each message here brings
    // a newline of its own, which makes the blank lines after "one" and "two".
    EXPECT_EQ(without_time_prefix(testing::internal::GetCapturedStderr()), "Commits:\n\none\n\ntwo\n\n");

    testing::internal::CaptureStderr();
    commit_step(payload_of("payload=null"), config);
    // A null payload counts as one that came, with no commits: the heading is still logged,
    // followed by an empty list.
    EXPECT_EQ(without_time_prefix(testing::internal::GetCapturedStderr()), "Commits:\n\n\n");
}

TEST(CommitStep, ControlBytesOfMessagesReachTheLogEscaped) {
    Config config;
    testing::internal::CaptureStderr();
    // {"commits":[{"message":"\u001b]0;x\u0007bell\tab\n\rover"}]}
    commit_step(payload_of("payload=%7B%22commits%22%3A%5B%7B%22message%22%3A%22%5Cu001b%5D0%3Bx%5Cu0007"
                           "bell%5Ctab%5Cn%5Crover%22%7D%5D%7D"),
                config);
    // Escape, bell and carriage return are written as visible text, while tab and newline pass
    // through since they only lay out the message.
    EXPECT_EQ(without_time_prefix(testing::internal::GetCapturedStderr()),
              "Commits:\n\n\\x1b]0;x\\abell\tab\n\\rover\n");
}

TEST(CommitStep, DoesNothingWithoutAPayload) {
    Config config;
    // A pair with a malformed escape is skipped, so "%zz" counts as no payload at all and not as
    // one that cannot be read.
    for (const char* query : {"", "payload=", "other=1", "payload=%zz"}) {
        testing::internal::CaptureStderr();
        commit_step(payload_of(query), config);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << query;
    }
}

TEST(CommitStep, LogsOneLineForAPayloadThatCannotBeRead) {
    Config config;
    testing::internal::CaptureStderr();
    commit_step(payload_of("payload=%5B%5D"), config);  // []
    EXPECT_EQ(without_time_prefix(testing::internal::GetCapturedStderr()),
              "Error parsing payload expected an object at the top level, got array\n");

    testing::internal::CaptureStderr();
    commit_step(payload_of("payload={\"commits\":[{\"message\":1}]}"), config);
    std::string log = without_time_prefix(testing::internal::GetCapturedStderr());
    // The error gives the path to the bad value with its index, and none of the value itself.
    EXPECT_EQ(log, "Error parsing payload commits[0].message: expected string, got number\n");
}

}  // namespace
}  // namespace jobhook
