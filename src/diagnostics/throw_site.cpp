#include "diagnostics/throw_site.hpp"

#include <dlfcn.h>

#include <cstdlib>

#include <boost/stacktrace/safe_dump_to.hpp>

namespace jobhook {

namespace {

thread_local ThrowSite this_thread_site;

}  // namespace

const ThrowSite& last_throw_site() noexcept { return this_thread_site; }

void forget_throw_site() noexcept {
    this_thread_site.type = nullptr;
    this_thread_site.count = 0;
}

}  // namespace jobhook

// Every C++ throw in the process, including those inside the standard library, goes through the
// runtime's __cxa_throw. This definition in the program takes precedence over the runtime's; it
// notes the stack and hands over to the runtime's own, found as the next definition in load order.
// The type is void* as in the compiler's own declaration of this function.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
    using RuntimeThrow = void (*)(void*, void*, void (*)(void*));
    static const auto runtime_throw = reinterpret_cast<RuntimeThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (runtime_throw == nullptr) std::abort();

    jobhook::ThrowSite& site = jobhook::this_thread_site;
    site.type = type;
    // Skips this function; the stored count includes a terminating null frame.
    std::size_t stored = boost::stacktrace::safe_dump_to(1, site.frames, sizeof site.frames);
    site.count = stored > 0 ? stored - 1 : 0;
    runtime_throw(object, type, destroy);
    __builtin_unreachable();
}
