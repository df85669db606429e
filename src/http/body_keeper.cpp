/*
 * Keeps a growing body within its limit and the shared budget. expect() takes the room for an
 * announced length at once, append() takes it as bytes arrive, and both go through grow_to(),
 * which asks the budget before it allocates. A refusal stays in fault_, and later appends return
 * it without adding anything.
 */
#include "http/body_keeper.hpp"

#include <algorithm>

namespace jobhook {

BodyKeeper::Fault BodyKeeper::fail(Fault fault) {
    fault_ = fault;
    return fault;
}

bool BodyKeeper::grow_to(std::size_t capacity) {
    if (capacity <= body_.capacity()) return true;
    if (!memory_->resize(capacity)) return false;
    body_.reserve(capacity);
    return true;
}

BodyKeeper::Fault BodyKeeper::expect(std::optional<std::uint64_t> content_length) {
    if (!content_length) return Fault::none;
    if (*content_length > limit_) return fail(Fault::too_large);
    if (!grow_to(static_cast<std::size_t>(*content_length))) return fail(Fault::no_memory);
    return Fault::none;
}

BodyKeeper::Fault BodyKeeper::append(std::string_view bytes) {
    if (fault_ != Fault::none) return fault_;
    const std::uint64_t size = body_.size() + bytes.size();
    if (size > limit_) return fail(Fault::too_large);
    if (size > body_.capacity()) {
        // Doubling, but never past the limit: a body of exactly the limit takes no more than that.
        const std::uint64_t doubled = std::max<std::uint64_t>(size, 2 * body_.capacity());
        // With a limit of 1000 and a full capacity of 600, one more byte asks for 1000, not 1200.
        if (!grow_to(static_cast<std::size_t>(std::min(doubled, limit_)))) return fail(Fault::no_memory);
    }
    body_.append(bytes);
    return Fault::none;
}

std::string BodyKeeper::take() { return std::move(body_); }

}  // namespace jobhook
