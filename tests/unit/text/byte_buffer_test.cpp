/*
 * Follows one block of bytes through freezing, sharing, changing and clearing. Data pointers show
 * whether bytes were copied, and the use count shows who still holds the block.
 */
#include "text/byte_buffer.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

TEST(ByteBuffer, SharedBlocksAreReadWithoutCopiesAndCopiedOnChange) {
    ByteBuffer output("job output\n");
    const char* bytes = output.data();
    std::shared_ptr<const ByteBuffer> block = std::move(output).freeze();
    EXPECT_EQ(block->data(), bytes) << "freezing moves, never copies";

    ByteBuffer first = ByteBuffer::sharing(block);
    ByteBuffer second = ByteBuffer::sharing(block);
    EXPECT_EQ(first.data(), bytes);
    EXPECT_EQ(second.data(), bytes);
    // The owner block plus the two sharing buffers. Each later count drops as a buffer changes or
    // clears and so lets go of the block.
    EXPECT_EQ(block.use_count(), 3);

    second.append("more\n");
    EXPECT_NE(second.data(), bytes) << "a change gets a copy of its own";
    EXPECT_EQ(second.view(), "job output\nmore\n");
    EXPECT_EQ(first.view(), "job output\n") << "and leaves the block alone";
    EXPECT_EQ(block.use_count(), 2);

    ByteBuffer moved = std::move(first);
    EXPECT_EQ(moved.data(), bytes);
    // This change releases the last share from the first two buffers, leaving only the owner.
    moved.prepend(">");
    EXPECT_EQ(moved.view(), ">job output\n");
    ByteBuffer cleared = ByteBuffer::sharing(block);
    cleared.clear();
    EXPECT_TRUE(cleared.empty());
    EXPECT_EQ(block.use_count(), 1) << "nothing holds the block but its owner";
    EXPECT_EQ(block->view(), "job output\n");
}

}  // namespace
}  // namespace jobhook
