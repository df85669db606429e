/*
 * Checks what a run keeps about the request that caused it. delivery_id picks an id out of the
 * headers, and run_start_of combines the job's name, the request, its payload and a start time
 * into a RunStart, shortening and repairing the texts it takes over.
 */
#include "job/run_notes.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(RunNotes, DeliveryIdOfTheFirstHeaderPresent) {
    // Header names match in any case. The order of preference is the function's own, not the
    // request's: Gitea's header wins though it comes second. An empty value counts as absent.
    const struct {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> id;
    } cases[] = {
        {{}, std::nullopt},
        {{{"x-gitea-delivery", "g-1"}}, "g-1"},
        {{{"X-GitHub-Delivery", "h-2"}}, "h-2"},
        {{{"X-Gitlab-Event-UUID", "l-3"}}, "l-3"},
        {{{"X-Gitlab-Event-UUID", "l-3"}, {"X-Gitea-Delivery", "g-1"}}, "g-1"},
        {{{"X-Gitea-Delivery", ""}, {"X-GitHub-Delivery", "h-2"}}, "h-2"},
    };
    for (const auto& c : cases) {
        Request request;
        request.headers = c.headers;
        EXPECT_EQ(delivery_id(request), c.id);
    }
}

TEST(RunNotes, WhatARunNotesOfThePush) {
    Request request;
    request.peer_address = "10.0.0.1";  // a proxy that forwarded the client's request
    request.client_address = "192.0.2.7";
    RequestPayload payload;
    payload.read = PushPayload{.ref = "refs/heads/main", .after = "b2", .pusher = ""};
    RunStart start = run_start_of("deploy", request, payload, 1234);
    EXPECT_EQ(start.job, "deploy");
    EXPECT_EQ(start.started_at, 1234);
    EXPECT_EQ(start.client, "192.0.2.7");
    EXPECT_EQ(start.ref, "refs/heads/main");
    EXPECT_EQ(start.after, "b2");
    // An empty name is kept as no pusher at all.
    EXPECT_FALSE(start.pusher);

    // A payload that could not be read still gives a run start, only without its ref.
    payload.read = std::unexpected(std::string("unreadable"));
    EXPECT_FALSE(run_start_of("deploy", request, payload, 0).ref);
}

// Whatever a request sends, a run keeps short, valid UTF-8 texts: the pages list a hundred runs.
TEST(RunNotes, TextsFromTheRequestAreCutAndMadeValid) {
    const std::string huge(8 << 20, 'r');
    // The ellipsis takes three bytes of the limit, so the cut text is exactly kKeptTextMaxBytes
    // long.
    const std::string cut = std::string(kKeptTextMaxBytes - 3, 'r') + "\xE2\x80\xA6";
    Request request;
    request.client_address = huge;
    request.headers = {{"X-GitHub-Delivery", "\xc3\x28\xff"}};
    RequestPayload payload;
    // A long run of "é" puts the cut point in the middle of one.
    std::string accents;
    while (accents.size() < 2 * kKeptTextMaxBytes) accents += "\xC3\xA9";
    payload.read = PushPayload{.ref = "refs/heads/" + huge, .after = huge, .pusher = "p" + accents};
    RunStart start = run_start_of("deploy", request, payload, 0);

    EXPECT_EQ(start.client, cut);
    EXPECT_EQ(start.after, cut);
    EXPECT_EQ(start.ref->size(), kKeptTextMaxBytes);
    EXPECT_TRUE(start.ref->ends_with("rr\xE2\x80\xA6"));
    ASSERT_TRUE(start.pusher);
    // The p takes one byte and the ellipsis three, which leaves the limit less four for whole
    // two-byte letters.
    EXPECT_EQ(*start.pusher, "p" + accents.substr(0, kKeptTextMaxBytes - 4) + "\xE2\x80\xA6");
    // C3 opens a two-byte character that 28, a plain parenthesis, cannot continue, and FF never
    // occurs in UTF-8: each becomes U+FFFD and the parenthesis stays.
    EXPECT_EQ(start.delivery, "\xEF\xBF\xBD(\xEF\xBF\xBD");
}

}  // namespace
}  // namespace jobhook
