#pragma once
// The stack trace of the recovery block: per frame "file:line (0xaddress)\n" and, when the source
// file can be read, "\tfunction: source line\n".
#include <span>
#include <string>
#include <vector>

namespace jobhook {

// Call only inside a catch block. The frames from where the exception being handled was thrown
// outward; when that throw was not seen on this thread (an exception carried over from another
// thread), the frames of the caller instead.
std::vector<const void*> frames_of_handled_exception();

// Resolves file, line and function names through the program's debug information; an unknown
// file shows as "???:0", an unknown name or source line as "???".
std::string format_stack_trace(std::span<const void* const> frames);

}  // namespace jobhook
