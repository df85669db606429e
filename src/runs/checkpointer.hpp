#pragma once
// Copies the runs database's log back into the database on a thread of its own. Run by the writer
// on commit, a checkpoint would wait for the disk (the one moment that mode of commits does) while
// holding the store's lock, and every run's next write would wait with it. Only the last few frames
// are copied between two batches of writes, so that the log is written from its start again.
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runs/sqlite.hpp"
#include "runs/write_batches.hpp"

namespace jobhook {

class Checkpointer {
public:
    // Takes the writer's connection, whose commits it counts, and opens a connection of its own.
    static std::expected<std::unique_ptr<Checkpointer>, std::string> start(sqlite3* writer, WriteBatches& batches,
                                                                          const std::string& path);
    ~Checkpointer();

private:
    Checkpointer() = default;
    static int on_commit(void* self, sqlite3*, const char*, int pages);
    void run(std::stop_token stop);

    SqliteConnection connection_;
    WriteBatches* batches_ = nullptr;
    int due_pages_ = 0;  // the log's length, in pages, that calls for a checkpoint
    std::mutex lock_;
    std::condition_variable_any due_;
    bool pending_ = false;
    bool copying_ = false;  // the thread's checkpoint runs outside the writes
    std::condition_variable_any copied_;
    std::jthread thread_;
};

}  // namespace jobhook
