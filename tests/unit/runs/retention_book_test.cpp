/*
 * Exercises the in-memory account of which runs each job has and which of them have ended. Ending
 * a run returns the ended runs of its job that fall outside the newest keep, and the book forgets
 * them. undo_end and remove take such steps back when the matching write did not happen.
 */
#include "runs/retention_book.hpp"

#include <gtest/gtest.h>

namespace jobhook {
namespace {

std::vector<RunId> ended(RetentionBook& book, RunId id, std::int64_t keep) {
    std::optional<Doomed> doomed = book.end(id, keep);
    EXPECT_TRUE(doomed) << "run " << id << " is in the book";
    return doomed ? doomed->ids : std::vector<RunId>{};
}

TEST(RetentionBook, DeletesTheEndedRunsBeyondTheNewestKeepOfTheSameJob) {
    RetentionBook book;
    book.add("deploy", 1, true);
    book.add("docs", 2, true);
    book.add("deploy", 3, false);  // still running
    book.add("deploy", 4, false);
    book.add("deploy", 5, false);
    // Running runs take places among the newest too: of 1, 3, 4 and 5 the newest two are 4 and 5,
    // although 5 has not ended.
    EXPECT_EQ(ended(book, 4, 2), (std::vector<RunId>{1})) << "3 runs, so it stays; 2 is another job's";
    EXPECT_EQ(ended(book, 5, 2), std::vector<RunId>{}) << "3 beyond the newest two has not ended";
    EXPECT_EQ(ended(book, 3, 2), (std::vector<RunId>{3})) << "once ended, the run beyond them goes, itself included";
    book.add("deploy", 6, false);
    EXPECT_EQ(ended(book, 6, 1), (std::vector<RunId>{4, 5})) << "a smaller keep after a reload";
    EXPECT_FALSE(book.end(6, 1)) << "a run ends once";
}

TEST(RetentionBook, UndoneWritesLeaveTheBookAsItWas) {
    RetentionBook book;
    book.add("deploy", 1, true);
    book.add("deploy", 2, true);
    book.add("deploy", 3, false);
    std::optional<Doomed> doomed = book.end(3, 1);
    ASSERT_TRUE(doomed);
    EXPECT_EQ(doomed->job, "deploy");
    EXPECT_EQ(doomed->ids, (std::vector<RunId>{1, 2}));
    // The end doomed 1 and 2 and marked 3 as ended; both effects have to be reversed, or the end
    // of 3 below would return nothing.
    book.undo_end(3, *doomed);
    book.add("deploy", 4, false);
    book.remove(4);  // its insert was not committed
    // With 1, 2 and 3 in the book, keep 2 dooms only 1. Had 4 stayed, the newest two would be 3
    // and 4, and 2 would go as well.
    EXPECT_EQ(ended(book, 3, 2), (std::vector<RunId>{1})) << "1 and 2 are back, 4 is gone";
}

TEST(RetentionBook, InterruptedRunsCountAsEnded) {
    RetentionBook book;
    book.add("deploy", 1, false);
    book.interrupted(1);
    EXPECT_FALSE(book.end(1, 1)) << "an interrupted run does not end again";
    book.add("deploy", 2, false);
    EXPECT_EQ(ended(book, 2, 1), (std::vector<RunId>{1}));
}

}  // namespace
}  // namespace jobhook
