#pragma once
// Keeps a request's body while it is read. The body may take at most a set number of bytes, and the
// memory it holds (its capacity) counts against the budget of unfinished heads, so that many slow
// bodies cannot take the machine's memory any more than slow heads can. The count goes on with the
// body, in its BodyMemory, until the body is dropped.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/head_budget.hpp"

namespace jobhook {

class BodyKeeper {
public:
    enum class Fault {
        none,
        too_large,  // the body is, or is announced to be, longer than the limit
        no_memory,  // unfinished heads and bodies would hold more than their budget
    };

    // limit: the most bytes the body may have; memory_limit: the budget's limit in bytes.
    BodyKeeper(std::uint64_t limit, std::size_t memory_limit, HeadBudget& budget = unfinished_heads())
        : limit_(limit), memory_(std::make_shared<BodyMemory>(budget, memory_limit)) {}

    // A body announced by its Content-Length is checked against the limit and its room taken at
    // once; a chunked one (no length) grows as it comes.
    Fault expect(std::optional<std::uint64_t> content_length);
    Fault append(std::string_view bytes);
    Fault fault() const { return fault_; }

    // The whole body. It counts against the budget as long as its memory() is kept.
    std::string take();
    const std::shared_ptr<BodyMemory>& memory() const { return memory_; }

private:
    Fault fail(Fault fault);
    bool grow_to(std::size_t capacity);

    std::uint64_t limit_;
    std::shared_ptr<BodyMemory> memory_;
    std::string body_;
    Fault fault_ = Fault::none;
};

}  // namespace jobhook
