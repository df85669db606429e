#include "commit_step.hpp"

namespace jobhook {

void commit_step(const Request&, const Config&) {}

}  // namespace jobhook
