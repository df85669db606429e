// Reads a push payload of about 1 MiB many times and prints the median time of one read and the
// peak of memory allocated during a read, relative to the payload's size.
// Prints "bytes=<n> median_ms=<t> peak_ratio=<r>".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "payload/payload_reader.hpp"

namespace {

std::atomic<std::size_t> in_use{0}, peak{0};

void count(std::size_t bytes) {
    std::size_t now = in_use += bytes;
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

// A push payload as a git server sends it, with enough commits to reach the wanted size.
std::string push_payload(std::size_t wanted) {
    std::string commits;
    for (int i = 0; commits.size() < wanted; ++i) {
        if (!commits.empty()) commits += ",";
        commits += R"({"id":"1f0e3dad99908345f7439f8ffabdffc4)" + std::to_string(i) +
                   R"(","message":"Fix the parser for case )" + std::to_string(i) +
                   R"(\n\nThe old one failed on empty input.\n","url":"https://git.example.org/ann/site/commit/)" +
                   std::to_string(i) +
                   R"(","author":{"name":"Ann","email":"ann@example.org","username":"ann"},)"
                   R"("committer":{"name":"Ann","email":"ann@example.org","username":"ann"},)"
                   R"("verification":null,"timestamp":"2026-12-15T13:16:23+01:00",)"
                   R"("added":["src/a.cpp"],"removed":[],"modified":["src/b.cpp","README.md"]})";
    }
    return R"({"secret":"","ref":"refs/heads/main","before":"a1","after":"b2",)"
           R"("compare_url":"https://git.example.org/ann/site/compare/a1...b2","commits":[)" +
           commits + R"(],"repository":{"id":7,"name":"site","full_name":"ann/site","private":false,)"
                     R"("created_at":"2026-01-02T03:04:05Z"},"pusher":{"id":1,"login":"ann"},)"
                     R"("sender":{"id":1,"login":"ann"}})";
}

}  // namespace

void* operator new(std::size_t bytes) {
    void* p = std::malloc(bytes + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = bytes;
    count(bytes);
    return static_cast<char*>(p) + 16;
}

void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    in_use -= *reinterpret_cast<std::size_t*>(base);
    std::free(base);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
    std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1 << 20;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
    const std::string json = push_payload(size);

    std::vector<double> times;
    double worst_ratio = 0;
    for (int i = 0; i < rounds; ++i) {
        std::string copy = json;  // the reader takes its text by value, as it gets it from the query
        std::size_t before = in_use.load();
        peak = before;
        auto start = std::chrono::steady_clock::now();
        auto payload = jobhook::read_push_payload(std::move(copy));
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (!payload) {
            std::fprintf(stderr, "unreadable: %s\n", payload.error().c_str());
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
        // The text handed over counts as input, not as transient memory.
        worst_ratio = std::max(worst_ratio, double(peak - before) / double(json.size()));
    }
    std::sort(times.begin(), times.end());
    std::printf("bytes=%zu median_ms=%.3f peak_ratio=%.2f\n", json.size(), times[times.size() / 2], worst_ratio);
}
