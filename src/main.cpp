// Start-up: settles the mode, reads the configuration, registers one route per job and serves
// until the listener fails or a signal ends the process.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "front/mode.hpp"
#include "front/server.hpp"
#include "job_endpoint.hpp"
#include "logger.hpp"
#include "types/config.hpp"

namespace {

using namespace jobhook;

[[noreturn]] void fail(std::string_view text) {
    log_record({text});
    // Job threads may still be running; end without running destructors under them.
    std::_Exit(1);
}

// Reads the whole configuration file. The error names the operation, the path and the reason.
std::expected<std::string, std::string> read_file(const char* path) {
    auto failure = [&](std::string_view operation) {
        return std::unexpected(std::string(operation) + " " + path + ": " + std::strerror(errno));
    };
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure("open");
    std::string text;
    char chunk[65536];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto error = failure("read");
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    auto mode = mode_from_value(std::getenv(kModeVariable));
    if (!mode) fail(mode.error());
    if (argc < 2) fail("Missing argument config file");

    auto text = read_file(argv[1]);
    if (!text) fail(text.error());
    auto decoded = decode_config(*text);
    if (!decoded) fail(decoded.error());
    // The one Config lives until the process ends; every job route reads it.
    static const Config config = std::move(*decoded);

    // A client that goes away must never end the process through a write to its socket.
    std::signal(SIGPIPE, SIG_IGN);

    auto setup = std::make_unique<ServerSetup>();
    setup->listen = config.Listen;
    static std::vector<JobBinding> jobs;
    jobs.reserve(config.Commands.size());
    for (const auto& [name, commands] : config.Commands) {
        const JobBinding& job = jobs.emplace_back(JobBinding{&config, name, commands});
        if (auto added = setup->router.add(route_path_for_job(name), setup->endpoints.size()); !added)
            fail(added.error());
        setup->endpoints.push_back([&job](Context& context) { run_job(job, context); });
    }

    fail(serve(*setup));
}
