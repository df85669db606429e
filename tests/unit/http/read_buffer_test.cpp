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

// While a head is unfinished the account holds the buffer's whole capacity, grown before the
// growth is allocated; a growth past the limit is refused and changes nothing.
TEST(ReadBuffer, CountsWhatAnUnfinishedHeadHolds) {
    const std::size_t limit = 64 * 1024;
    {
        ReadBuffer buffer(1024 * 1024);
        fill(buffer, limit);
        EXPECT_EQ(unfinished_heads().held(), 0u) << "bytes of no head yet";
        ASSERT_TRUE(buffer.hold_for_head(limit));
        EXPECT_EQ(unfinished_heads().held(), buffer.flat().capacity());
        while (buffer.bytes().size() < limit) fill(buffer, limit);
        EXPECT_EQ(buffer.bytes().size(), limit);
        EXPECT_EQ(unfinished_heads().held(), limit);
        EXPECT_FALSE(buffer.room(limit)) << "no growth past the limit";
        EXPECT_EQ(buffer.flat().capacity(), limit);

        buffer.consume(limit - 100);
        buffer.head_done();
        EXPECT_EQ(unfinished_heads().held(), 0u);
        EXPECT_EQ(buffer.bytes(), std::string(100, 'x')) << "the bytes after the head stay";
        EXPECT_LE(buffer.flat().capacity(), 16u * 1024) << "a long head's memory is given back";

        ASSERT_TRUE(buffer.hold_for_head(limit));
        buffer.release();
        EXPECT_EQ(unfinished_heads().held(), 0u);
        EXPECT_EQ(buffer.flat().capacity(), 0u);
        ASSERT_TRUE(buffer.hold_for_head(limit));
    }
    EXPECT_EQ(unfinished_heads().held(), 0u) << "given back when the connection ends";
}

}  // namespace
}  // namespace jobhook
