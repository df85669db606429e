#pragma once
// The process's first steps, before anything is read or any thread starts, and its end.
#include <string_view>

namespace jobhook {

// Settles the signals (a closed pipe is a failed write; a SIGHUP is noted until the server takes
// it over), opens closed standard streams on /dev/null, raises the descriptor limit and sets up
// the Bot API's connection pool.
void prepare_process();

// Whether a SIGHUP came before the server handled its signals.
bool reload_asked_at_start();

// Tunes the allocator for requests with large payloads; called once start-up has read what it
// reads.
void tune_allocator();

// Writes a record and ends the process with status 1, without running destructors under job
// threads that may still run.
[[noreturn]] void fail(std::string_view text);

// Writes a text on standard output.
void print(std::string_view text);

}  // namespace jobhook
