#pragma once
// Writes of many threads on one connection, committed together. A caller's write joins the batch
// being gathered; while no batch is being written, the caller writes the whole gathered batch in
// one transaction, and every caller returns once its own write is committed or has failed. Under
// load, one commit serves many runs; alone, a write costs one commit as before.
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runs/sqlite.hpp"

namespace jobhook {

class WriteBatches {
public:
    // The statements of one write; they run inside the batch's transaction.
    using Write = std::function<std::expected<void, std::string>()>;

    static std::expected<WriteBatches, std::string> prepare(sqlite3* connection);

    // The write is done when this returns; its failure, or the failure of the batch's commit.
    std::expected<void, std::string> write(const Write& write);

    // Runs `work` between two batches, with every write waiting until it has returned.
    void between_batches(const std::function<void()>& work);

private:
    struct Pending {
        const Write* write = nullptr;
        std::expected<void, std::string> result;
        bool done = false;
    };

    void write_batch(std::vector<Pending*>& batch);

    sqlite3* connection_ = nullptr;
    Statement begin_, commit_, rollback_;
    std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
    std::unique_ptr<std::condition_variable> done_ = std::make_unique<std::condition_variable>();
    std::vector<Pending*> gathered_;
    bool writing_ = false;
    bool held_ = false;  // `between_batches` waits: no new batch starts before it has run
};

}  // namespace jobhook
