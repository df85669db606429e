#pragma once
// What --check prints for each job.
#include <cstddef>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace jobhook {

// "/deploy\t2 command lines, timeout 10m, reply within 4s, coalesce\n": the route path, the count
// of command lines, then the job's settings that differ from the defaults (the timeout and the
// early reply's time as written, the overlap unless it is allow).
std::string check_line(std::string_view route_path, std::size_t line_count, const JobSettings& settings);

}  // namespace jobhook
