// Reads a push payload of about 1 MiB many times and prints the median time of one read and the
// peak of memory allocated during a read, relative to the payload's size.
// Prints "bytes=<n> median_ms=<t> peak_ratio=<r>".
// With "--stages <file>", where the file holds a request's query with a payload, times each stage
// a request with that query goes through instead: parsing the request head, finding and decoding
// the payload in the query, reading the payload.
// Prints "head_ms=<t> decode_ms=<t> read_ms=<t>".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "http/query.hpp"
#include "http/request_parser.hpp"
#include "http/request_target.hpp"
#include "http/server.hpp"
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

template <class Step>
double median_ms(int rounds, Step step) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        step();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int stages(const char* query_file, int rounds) {
    std::ifstream file(query_file, std::ios::binary);
    const std::string query{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::string head = "GET /true?" + query + " HTTP/1.1\r\nHost: bench\r\n\r\n";

    std::string target;
    double head_ms = median_ms(rounds, [&] {
        jobhook::RequestParser parser;
        parser.header_limit(static_cast<std::uint32_t>(jobhook::kRequestHeadLimit + 1));
        boost::beast::error_code error;
        parser.put(boost::asio::buffer(head), error);
        if (error || !parser.is_header_done()) std::abort();
        target = parser.request.target;
    });
    std::string raw_query = jobhook::parse_request_target(target)->raw_query;
    std::string value;
    double decode_ms = median_ms(rounds, [&] { value = *jobhook::payload_value_from_query(raw_query); });
    double read_ms = median_ms(rounds, [&] {
        if (!jobhook::read_push_payload(value)) std::abort();
    });
    std::printf("head_ms=%.3f decode_ms=%.3f read_ms=%.3f\n", head_ms, decode_ms, read_ms);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::string_view(argv[1]) == "--stages") return stages(argv[2], argc > 3 ? std::atoi(argv[3]) : 50);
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
