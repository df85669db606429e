#pragma once
// The service holds one descriptor per connection; the soft limit a service manager sets by default
// (1024) would let a crowd of clients lock every hook out. At start the soft limit is raised to the
// hard one; the jobs' commands get the limit the service was started with, since programs that use
// select() cannot handle descriptors above 1023.
#include <sys/resource.h>

namespace jobhook {

// Raises the soft limit on open descriptors to the hard limit, and has every command started from
// now on begin with the soft limit as it was. Call before any thread starts.
void raise_descriptor_limit();

}  // namespace jobhook
