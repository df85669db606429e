/*
 * Checks the memory that recognises a delivery seen before. remember takes the job, the delivery's
 * id, its signed time and the current time; it returns nothing for a new delivery, which it
 * stores, and the stored entry for a known one. note_run adds the run number to an entry later on.
 * Times are passed in, so the tests need no waiting.
 */
#include "job/delivery_memory.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

TEST(DeliveryMemory, ADeliveryIsProvedOncePerJobAndKeepsTheRunItGot) {
    DeliveryMemory memory;
    EXPECT_FALSE(memory.remember("deploy", "msg_1", kNow, kNow));
    auto again = memory.remember("deploy", "msg_1", kNow, kNow + 10);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->run) << "its run not joined yet";

    memory.note_run("deploy", "msg_1", 42);
    again = memory.remember("deploy", "msg_1", kNow, kNow + 20);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->run, 42);

    EXPECT_FALSE(memory.remember("build", "msg_1", kNow, kNow)) << "another job's delivery";
    EXPECT_FALSE(memory.remember("deploy", "msg_2", kNow, kNow));
}

TEST(DeliveryMemory, ADeliveryIsForgottenOnceBothItsTimesAreFiveMinutesOld) {
    DeliveryMemory memory;
    memory.remember("deploy", "now", kNow, kNow);
    // Signed four minutes ahead: its time passes until nine minutes from now, and so must it stay.
    memory.remember("deploy", "ahead", kNow + 240, kNow);
    // 300 seconds is the last moment at which the entry is held; at 301 it is gone, and the same
    // call stores it anew.
    EXPECT_TRUE(memory.remember("deploy", "now", kNow, kNow + 300));
    EXPECT_FALSE(memory.remember("deploy", "now", kNow, kNow + 301));
    // The later of the two times counts: 240 + 300 = 540 is still held, 541 is not.
    EXPECT_TRUE(memory.remember("deploy", "ahead", kNow + 240, kNow + 540));
    EXPECT_FALSE(memory.remember("deploy", "ahead", kNow + 240, kNow + 541));
}

TEST(DeliveryMemory, WhenFullTheDeliveryWhoseTimeRunsOutFirstIsLetGo) {
    DeliveryMemory memory;
    memory.remember("deploy", "first", kNow, kNow);
    // Counting starts at 1 because "first" already has a place, so the loop fills the memory
    // exactly.
    for (std::size_t i = 1; i < DeliveryMemory::kMaxDeliveries; ++i)
        memory.remember("deploy", "msg_" + std::to_string(i), kNow + 60, kNow + 60);
    EXPECT_EQ(memory.size(), DeliveryMemory::kMaxDeliveries);
    EXPECT_FALSE(memory.remember("deploy", "one more", kNow + 60, kNow + 60));
    EXPECT_EQ(memory.size(), DeliveryMemory::kMaxDeliveries);
    EXPECT_TRUE(memory.remember("deploy", "msg_1", kNow + 60, kNow + 60));
    // Only 60 seconds have passed, so age cannot explain why "first" is unknown: it was pushed out
    // to make room.
    EXPECT_FALSE(memory.remember("deploy", "first", kNow, kNow + 60)) << "the oldest made room";
}

}  // namespace
}  // namespace jobhook
