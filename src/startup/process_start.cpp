#include "startup/process_start.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "log/logger.hpp"
#include "notify/bot_api_pool.hpp"
#include "startup/descriptor_limit.hpp"

namespace jobhook {
namespace {

// A SIGHUP that comes before the server handles its signals must not end the process, as its
// default action would (and a service manager would take that for a clean exit): it is noted, and
// the reload it asks for is done once serving begins.
volatile std::sig_atomic_t reload_asked = 0;

void note_reload(int) { reload_asked = 1; }

// From the very start: a closed standard output, or a client that went away, is a failed write
// like any other, never the end of the process; and SIGHUP is noted until the server takes it over.
void settle_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction noting {};
    noting.sa_handler = note_reload;
    sigemptyset(&noting.sa_mask);
    noting.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &noting, nullptr);
}

// A standard stream that came closed would be taken by the next descriptor opened (the event
// loop's, a socket), and log or access lines would go into it; each is opened on /dev/null instead.
void open_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd) std::_Exit(1);
}

}  // namespace

void prepare_process() {
    settle_signals();
    open_closed_standard_streams();
    raise_descriptor_limit();
    // The Bot API's connection pool, set up before any thread starts.
    static BotApiPool bot_api_pool;
}

bool reload_asked_at_start() { return reload_asked != 0; }

// By default the allocator maps every block above 128 KiB afresh and gives the top of the heap back
// as soon as it is freed, so a request with a push payload of a megabyte (head buffer, target,
// query, decoded payload) pays for hundreds of fresh pages each time. Blocks of a request's size
// come from the heap instead, and a few MiB of free heap are kept for the next one; output of
// many MiB still gets its own mapping and is given back when the job ends.
void tune_allocator() {
    mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
}

void fail(std::string_view text) {
    log_record({text});
    // Job threads may still be running; end without running destructors under them.
    std::_Exit(1);
}

void print(std::string_view text) { write_text(STDOUT_FILENO, text); }

}  // namespace jobhook
