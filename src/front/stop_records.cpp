/*
 * Builds the log texts of a stop that carry a job count, leaving number and noun to counted() in
 * both.
 */
#include "front/stop_records.hpp"

#include "text/counted.hpp"

namespace jobhook {

std::string stopping_record(std::string_view signal_name, std::size_t running_jobs) {
    return "Stopping on " + std::string(signal_name) + ": waiting for " + counted(running_jobs, "running job");
}

std::string stopping_at_once_record(std::size_t running_jobs) {
    return "Stopping at once: " + counted(running_jobs, "job") + " still running";
}

}  // namespace jobhook
