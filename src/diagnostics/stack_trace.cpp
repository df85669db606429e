#include "diagnostics/stack_trace.hpp"

#include <cxxabi.h>

#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/safe_dump_to.hpp>

#include "diagnostics/throw_site.hpp"
#include "text/trimmed.hpp"

namespace jobhook {

namespace {

std::vector<std::string> read_lines(const std::string& path, bool& readable) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    readable = file.is_open();
    for (std::string line; std::getline(file, line);) lines.push_back(std::move(line));
    return lines;
}

// Boost's name lookup keeps a libbacktrace state per thread and never frees it, and each state
// reads the program's debug information anew: tens of megabytes for every thread that ever
// formats a trace. Request threads come and go, so all lookups run on this one thread instead,
// which lives as long as the process.
class LookupThread {
public:
    static LookupThread& instance() {
        static LookupThread* thread = new LookupThread;  // never destroyed: its thread never ends
        return *thread;
    }

    std::string run(std::function<std::string()> task) {
        std::packaged_task<std::string()> job(std::move(task));
        std::future<std::string> result = job.get_future();
        {
            std::lock_guard guard(lock_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
        return result.get();
    }

private:
    LookupThread() { std::thread([this] { serve(); }).detach(); }

    [[noreturn]] void serve() {
        while (true) {
            std::unique_lock guard(lock_);
            ready_.wait(guard, [this] { return !jobs_.empty(); });
            std::packaged_task<std::string()> job = std::move(jobs_.front());
            jobs_.pop_front();
            guard.unlock();
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<std::string()>> jobs_;
};

}  // namespace

std::vector<const void*> frames_of_handled_exception() {
    const ThrowSite& site = last_throw_site();
    if (site.count > 0 && site.type == abi::__cxa_current_exception_type())
        return std::vector<const void*>(site.frames, site.frames + site.count);

    const void* frames[kMaxThrowFrames];
    std::size_t stored = boost::stacktrace::safe_dump_to(1, frames, sizeof frames);
    return std::vector<const void*>(frames, frames + (stored > 0 ? stored - 1 : 0));
}

namespace {

std::string format_here(std::span<const void* const> frames) {
    std::string out;
    std::string last_file;
    std::vector<std::string> lines;
    bool readable = false;
    for (const void* address : frames) {
        if (address == nullptr) continue;
        // Each address is where a call returns to; the call itself is the byte before, which can
        // belong to another line or, after a call that never returns, to another function.
        boost::stacktrace::frame frame(static_cast<const char*>(address) - 1);
        std::string file = frame.source_file();
        std::size_t line = frame.source_line();

        char head[64];
        std::snprintf(head, sizeof head, ":%zu (0x%" PRIxPTR ")\n", line,
                      reinterpret_cast<std::uintptr_t>(address));
        out += file.empty() ? "???" : file;
        out += head;

        if (file.empty()) continue;
        if (file != last_file) {
            lines = read_lines(file, readable);
            last_file = file;
        }
        if (!readable) continue;
        std::string name = frame.name();
        out += '\t';
        out += name.empty() ? "???" : name;
        out += ": ";
        out += line >= 1 && line <= lines.size() ? std::string(trimmed(lines[line - 1], " \t\r\n\v\f")) : "???";
        out += '\n';
    }
    return out;
}

}  // namespace

std::string format_stack_trace(std::span<const void* const> frames) {
    return LookupThread::instance().run([frames] { return format_here(frames); });
}

}  // namespace jobhook
