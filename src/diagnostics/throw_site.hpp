#pragma once
// Where exceptions are thrown. By the time the recovery layer catches a failure its stack is
// unwound, so every throw notes its call stack first (return addresses only: no allocation, no
// symbol lookup) in a record of the throwing thread.
#include <cstddef>

namespace jobhook {

inline constexpr std::size_t kMaxThrowFrames = 64;

struct ThrowSite {
    const void* type = nullptr;  // the std::type_info of the thrown object
    std::size_t count = 0;
    const void* frames[kMaxThrowFrames] = {};  // innermost first, from the throw outward
};

// The most recent throw on this thread (rethrows do not count).
const ThrowSite& last_throw_site() noexcept;

// Clears this thread's record, so that a later failure is not matched with an old throw.
void forget_throw_site() noexcept;

}  // namespace jobhook
