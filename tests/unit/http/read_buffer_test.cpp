#include "http/read_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace jobhook {
namespace {

// Fills the room the buffer offers, as a read would.
void fill(ReadBuffer& buffer, std::size_t limit) {
    auto room = buffer.room(limit);
    ASSERT_TRUE(room);
    std::memset(room->data(), 'x', room->size());
    buffer.commit(room->size());
}

// While a head is unfinished the account holds the buffer's capacity beyond its first buffer,
// grown before the growth is allocated; a growth past the limit is refused and changes nothing.
TEST(ReadBuffer, CountsWhatAnUnfinishedHeadHoldsBeyondItsFirstBuffer) {
    // The buffer doubles up to 64 KiB, of which 48 KiB count: exactly the limit.
    const std::size_t limit = 48 * 1024;
    {
        ReadBuffer buffer(1024 * 1024);
        fill(buffer, limit);
        EXPECT_EQ(unfinished_heads().held(), 0u) << "bytes of no head yet";
        ASSERT_TRUE(buffer.hold_for_head(limit));
        EXPECT_EQ(unfinished_heads().held(), 0u) << "a small buffer is the connection's own";
        while (buffer.bytes().size() < kFirstBuffer) fill(buffer, limit);
        EXPECT_EQ(buffer.flat().capacity(), kFirstBuffer);
        EXPECT_EQ(unfinished_heads().held(), 0u) << "the whole first buffer is free";
        for (int i = 0; i < 1000 && buffer.room(limit); ++i) fill(buffer, limit);
        EXPECT_EQ(buffer.bytes().size(), 64u * 1024);
        EXPECT_EQ(unfinished_heads().held(), limit);
        EXPECT_FALSE(buffer.room(limit)) << "no growth past the limit";
        EXPECT_EQ(buffer.flat().capacity(), 64u * 1024);

        buffer.consume(64 * 1024 - 100);
        buffer.head_done();
        EXPECT_EQ(unfinished_heads().held(), 0u);
        EXPECT_EQ(buffer.bytes(), std::string(100, 'x')) << "the bytes after the head stay";
        EXPECT_LE(buffer.flat().capacity(), kFirstBuffer) << "a long head's memory is given back";

        ASSERT_TRUE(buffer.hold_for_head(limit));
        buffer.release();
        EXPECT_EQ(unfinished_heads().held(), 0u);
        EXPECT_EQ(buffer.flat().capacity(), 0u);
        ASSERT_TRUE(buffer.hold_for_head(limit));
    }
    EXPECT_EQ(unfinished_heads().held(), 0u) << "given back when the connection ends";
}

// A budget that other heads have filled still lets every connection read an ordinary head.
TEST(ReadBuffer, AFullBudgetStillLeavesEveryConnectionItsFirstBuffer) {
    // The hog's buffer doubles to 64 KiB, of which 48 KiB count: the whole budget.
    const std::size_t limit = 48 * 1024;
    ReadBuffer hog(1024 * 1024);
    ASSERT_TRUE(hog.hold_for_head(limit));
    for (int i = 0; i < 1000 && hog.room(limit); ++i) fill(hog, limit);
    EXPECT_EQ(unfinished_heads().held(), limit) << "the budget is taken";

    ReadBuffer ordinary(1024 * 1024);
    ASSERT_TRUE(ordinary.hold_for_head(limit));
    while (ordinary.bytes().size() < kFirstBuffer) fill(ordinary, limit);
    EXPECT_FALSE(ordinary.room(limit)) << "growth beyond the first buffer counts, and is refused";
    EXPECT_EQ(ordinary.bytes().size(), kFirstBuffer);
}

TEST(ReadBuffer, CountedCapacity) {
    EXPECT_EQ(counted_capacity(0), 0u);
    EXPECT_EQ(counted_capacity(kFirstBuffer), 0u);
    EXPECT_EQ(counted_capacity(kFirstBuffer + 1), 1u);
    EXPECT_EQ(counted_capacity(1024 * 1024), 1024u * 1024 - kFirstBuffer);
}

}  // namespace
}  // namespace jobhook
