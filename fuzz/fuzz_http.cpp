// One connection of the HTTP server, bytes in and reply bytes out, over an in-memory stream.
// The first input byte steers the run; the rest is what the client sends before it closes its side.
//   0x00-0x3f: each read of the server gets at most that value plus one bytes;
//   0x40-0xef: each read gets all that is waiting;
//   0xf0-0xff: as 0x40, and a filler header line is put after the first line, so that the head
//              ends near the head limit without a megabyte of fuzz input; from 0xf8 on, all
//              unfinished heads together may hold only 1 MiB, so that such a head is refused.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "front/front.hpp"
#include "http/http_session.hpp"
#include "front/layers.hpp"

namespace {

using namespace jobhook;
using TestStream = boost::beast::test::stream;

void check(bool condition, std::string_view what = "", std::string_view replies = "") {
    if (condition) return;
    std::fprintf(stderr, "fuzz_http: %.*s\nreplies: [%.*s]\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(std::min<std::size_t>(replies.size(), 2000)), replies.data());
    std::abort();
}

// The server's own layers in debug mode, in front of cheap endpoints in place of jobs: one echoes
// what routing saw, one writes nothing, one fails.
// Made once per kind and kept: a reload may change its limits, so it is never copied.
const ServerSetup& make_setup(std::int64_t head_memory_mib) {
    static Front front;
    ServerSetup& setup = *new ServerSetup;
    setup.head_memory_mib = head_memory_mib;
    setup.head_timeout = std::chrono::seconds(60);
    setup.idle_timeout = std::chrono::minutes(2);
    setup.body_limit = 1024 * 1024;
    front.layers = front_layers({.mode = Mode::debug, .colour = false});
    front.debug = true;
    auto routes = std::make_shared<RouteTable>();
    auto route = [&](std::string_view path, Handler endpoint) { check(routes->add(path, std::move(endpoint)).has_value()); };
    Handler echo = [](Context& context) {
        const Request& request = context.request;
        context.reply.set_header("Content-Type", "text/plain");
        context.reply.body = ByteBuffer(request.path + "\n" + request.raw_query + "\n" + request.body);
        context.reply.committed = true;
    };
    route("/deploy", echo);
    route("/hook/:name", echo);
    route("/site/", [](Context&) {});
    route("/files/*rest", [](Context&) -> void { throw std::runtime_error("no files here"); });
    front.routes.replace(routes);
    setup.dispatch = [](Request& request) { return front.handle(request); };
    return setup;
}

const ServerSetup& setup(bool small_head_memory) {
    static const ServerSetup& instance = make_setup(256);
    static const ServerSetup& small = make_setup(1);
    return small_head_memory ? small : instance;
}

// A well-formed request line, a complete head and no body announced: such a request is always
// answered, with a reply or a refusal. (Beast waits for more input after a short version, and a
// body may be cut short; the server rightly closes without an answer then.)
bool expects_answer(std::string_view sent) {
    std::size_t head_end = sent.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return false;
    std::string head(sent.substr(0, head_end + 2));
    std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    if (!line.ends_with(" HTTP/1.1") && !line.ends_with(" HTTP/1.0")) return false;
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    return head.find("content-length") == std::string::npos && head.find("transfer-encoding") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string sent;
    if (control >= 0xf0) {
        std::size_t newline = input.find('\n');
        std::size_t first_line = newline == std::string_view::npos ? input.size() : newline + 1;
        std::size_t filler = kRequestHeadLimit - 256 + (control & 0x0f) * 32;
        sent.reserve(input.size() + filler + 16);
        sent.append(input.substr(0, first_line));
        sent.append("X-Filler: ").append(filler, 'f').append("\r\n");
        sent.append(input.substr(first_line));
    } else {
        sent = input;
    }

    boost::asio::io_context io;
    TestStream server_side(io);
    TestStream client(io);
    server_side.connect(client);
    if (control < 0x40) server_side.read_size(control + 1u);
    boost::asio::write(client, boost::asio::buffer(sent.data(), sent.size()));
    client.close();

    std::make_shared<HttpSession<TestStream>>(std::move(server_side), setup(control >= 0xf8), "127.0.0.1")->start();
    // Every step either consumes input or ends the connection, so the loop runs dry; a session
    // that keeps going beyond this is stuck.
    constexpr std::size_t kMostSteps = 4'000'000;
    std::size_t steps = 0;
    while (steps < kMostSteps && io.run_one() != 0) ++steps;
    check(steps < kMostSteps, "the session never stops");

    check(unfinished_heads().held() == 0, "memory of unfinished heads not given back");

    std::string_view replies = client.str();
    check(replies.empty() || replies.starts_with("HTTP/1.1 "), "a reply that is no HTTP/1.1 reply", replies);
    if (expects_answer(sent)) check(!replies.empty(), "a complete request unanswered", replies);
    return 0;
}
