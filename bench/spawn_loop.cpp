// The reference point for a trivial job: N threads that each posix_spawn a program with stdin from
// /dev/null and both output streams drained through pipes, then wait for it, as fast as they can,
// or after a pause of the given microseconds each. Usage: spawn_loop [threads] [seconds] [program]
// [pause_us]. Prints "runs=<count> seconds=<elapsed> median_us=<m> p99_us=<p>".
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool spawn_and_drain(const char* program) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    int failed = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0 && poll(fds, 2, -1) > 0)
        for (auto& fd : fds)
            if (fd.fd >= 0 && fd.revents) {
                if (read(fd.fd, buffer, sizeof buffer) <= 0) {
                    close(fd.fd);
                    fd.fd = -1;
                    --open_streams;
                }
            }
    if (failed) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int concurrency = argc > 1 ? std::atoi(argv[1]) : 16;
    double seconds = argc > 2 ? std::atof(argv[2]) : 5;
    const char* program = argc > 3 ? argv[3] : "/bin/true";
    // A pause before each spawn, as a server has between one request and the next.
    const int pause_us = argc > 4 ? std::atoi(argv[4]) : 0;

    auto start = Clock::now();
    auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::mutex lock;
    std::vector<double> latencies;
    std::vector<std::thread> threads;
    for (int i = 0; i < concurrency; ++i)
        threads.emplace_back([&] {
            std::vector<double> mine;
            while (Clock::now() < deadline) {
                if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
                auto begin = Clock::now();
                if (!spawn_and_drain(program)) std::abort();
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
            }
            std::lock_guard guard(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    for (auto& thread : threads) thread.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[std::size_t(q * (latencies.size() - 1))]; };
    std::printf("runs=%zu seconds=%.3f median_us=%.1f p99_us=%.1f\n", latencies.size(), elapsed, at(0.5), at(0.99));
}
