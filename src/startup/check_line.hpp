#pragma once
// What --check prints for each job.
#include <cstddef>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace jobhook {

// "/deploy\t2 command lines, timeout 10m, reply within 4s, coalesce\n": the route path, the count
// of command lines, then the job's settings that differ from the defaults (the timeout and the
// early reply's time as written, the overlap unless it is allow, ", as www-data:docker" for a job
// run as another account, ", open_files 64" for each resource limit, ", own secret" or ", no secret"
// for a job with a secret of its own, never its text).
std::string check_line(std::string_view route_path, std::size_t line_count, const JobSettings& settings);

// "tls\tcertificate /etc/jobhook/cert.pem, key /etc/jobhook/key.pem\n"; nothing without TLS.
std::string tls_check_line(const TlsSettings& tls);

}  // namespace jobhook
