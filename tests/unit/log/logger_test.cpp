#include "log/logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace jobhook {
namespace {

TEST(Logger, TimePrefixLayout) {
    EXPECT_TRUE(std::regex_match(log_time_prefix(std::chrono::system_clock::now()),
                                 std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")));
}

// Records written at the same time from many threads never mix within a record, even through a
// pipe, which keeps only writes of up to 4 KiB whole and takes a large one in several pieces.
TEST(Logger, ConcurrentRecordsStayWholeInAPipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string written;
    std::thread reader([&] {
        char chunk[65536];
        for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<std::size_t>(n));
    });
    constexpr int kThreads = 8, kRecords = 20;
    const std::string body(100'000, 'x');  // more than the pipe holds, so every record is written in pieces
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string tag = "<" + std::to_string(t) + ">";
            for (int i = 0; i < kRecords; ++i) {
                const std::string_view pieces[] = {tag, " ", body, " ", tag, "\n"};
                write_whole(ends[1], pieces);
            }
        });
    for (auto& thread : threads) thread.join();
    close(ends[1]);
    reader.join();
    close(ends[0]);

    std::size_t records = 0, start = 0;
    while (start < written.size()) {
        std::size_t end = written.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string_view line(written.data() + start, end - start);
        std::size_t close = line.find('>');
        ASSERT_NE(close, std::string_view::npos);
        std::string_view tag = line.substr(0, close + 1);
        ASSERT_EQ(line.size(), 2 * tag.size() + 2 + body.size()) << "a record was torn";
        EXPECT_TRUE(line.ends_with(tag));
        ++records;
        start = end + 1;
    }
    EXPECT_EQ(records, static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace
}  // namespace jobhook
