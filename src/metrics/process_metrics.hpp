#pragma once
// The two process figures of the metrics page, read from /proc: when the process started, and how
// much memory it holds.
#include <cstdint>
#include <optional>
#include <string_view>

namespace jobhook {

// From the text of /proc/self/stat: the start time in clock ticks after boot (field 22). The
// command name in parentheses may hold spaces and parentheses itself; fields count from the last ")".
std::optional<std::uint64_t> start_ticks_from_stat(std::string_view stat_text);

// From the text of /proc/stat: the boot time in seconds since the epoch (the "btime" line).
std::optional<std::uint64_t> boot_time_from_stat(std::string_view stat_text);

// From the text of /proc/self/statm: the resident set in pages (the second field).
std::optional<std::uint64_t> resident_pages_from_statm(std::string_view statm_text);

// Seconds since the epoch at which this process started; none when /proc cannot tell.
std::optional<double> process_start_time_seconds();

// The resident set of this process in bytes; none when /proc cannot tell.
std::optional<double> process_resident_memory_bytes();

}  // namespace jobhook
