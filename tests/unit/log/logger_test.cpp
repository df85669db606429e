#include "log/logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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

// Records written at the same time from many threads never mix within a record.
TEST(Logger, ConcurrentRecordsStayWhole) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    constexpr int kThreads = 8, kRecords = 200;
    const std::string body(3000, 'x');  // several pieces, large enough for partial writes to matter
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string tag = "<" + std::to_string(t) + ">";
            for (int i = 0; i < kRecords; ++i) {
                const std::string_view pieces[] = {tag, " ", body, " ", tag, "\n"};
                write_whole(fd, pieces);
            }
        });
    for (auto& thread : threads) thread.join();

    std::string written(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    ASSERT_EQ(pread(fd, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
    std::fclose(file);
    std::size_t records = 0, start = 0;
    while (start < written.size()) {
        std::size_t end = written.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string_view line(written.data() + start, end - start);
        std::size_t close = line.find('>');
        ASSERT_NE(close, std::string_view::npos);
        std::string_view tag = line.substr(0, close + 1);
        EXPECT_EQ(line.size(), 2 * tag.size() + 2 + body.size()) << "a record was torn";
        EXPECT_TRUE(line.ends_with(tag));
        ++records;
        start = end + 1;
    }
    EXPECT_EQ(records, static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace
}  // namespace jobhook
