#pragma once
// The shared line logger: records on standard error, each opened by the local date and time
// ("2026/12/15 13:16:23 "), values joined by single spaces, one line feed after the last value.
// A record is built whole and written under one lock, so records of concurrent requests never mix.
#include <chrono>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace jobhook {

// The local time in a strftime layout.
std::string local_time_text(std::chrono::system_clock::time_point when, const char* layout);

// "YYYY/MM/DD HH:MM:SS " in local time.
std::string log_time_prefix(std::chrono::system_clock::time_point when);

// One record of the shared logger on standard error.
void log_record(std::initializer_list<std::string_view> values);

// Writes the pieces to fd back to back without copying them, under the lock of that stream,
// retrying partial writes. Used by every writer of whole records (logger, access lines, recovery block).
void write_whole(int fd, std::span<const std::string_view> pieces);
inline void write_text(int fd, std::string_view text) { write_whole(fd, {&text, 1}); }

}  // namespace jobhook
