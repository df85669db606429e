#pragma once
// The commit step: the first step of every job run.
#include "front/request.hpp"
#include "types/config.hpp"

namespace jobhook {

void commit_step(const Request& request, const Config& config);

}  // namespace jobhook
