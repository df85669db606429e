/*
 * Builds the text of the stop and reload records as plain strings; nothing is logged here, so the
 * caller chooses when each one is written.
 */
#include "startup/lifecycle_records.hpp"

#include "http/listen_address.hpp"
#include "text/counted.hpp"

namespace jobhook {

std::string stopping_record(std::string_view signal_name, std::size_t running_jobs) {
    return "Stopping on " + std::string(signal_name) + ": waiting for " + counted(running_jobs, "running job");
}

// The count names plain jobs because "still running" follows it: with one job left the text reads
// "Stopping at once: 1 job still running".
std::string stopping_at_once_record(std::size_t running_jobs) {
    return "Stopping at once: " + counted(running_jobs, "job") + " still running";
}

std::string reloaded_record(std::size_t jobs) { return "Reloaded: " + counted(jobs, "job"); }

std::string reload_failed_record(std::string_view error) { return "Reload failed: " + std::string(error); }

std::string tls_stays_record(std::string_view reason) { return "Reload: tls stays as it was: " + std::string(reason); }

std::string listen_stays_record(std::string_view listen) {
    return "Reload: listen stays " + listen_text(listen) + " until restart";
}

}  // namespace jobhook
