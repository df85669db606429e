#include "diagnostics/stack_trace.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace jobhook {
namespace {

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

std::string trace_of_a_throw() {
    try {
        throw std::runtime_error("x");
    } catch (...) {
        return format_stack_trace(frames_of_handled_exception());
    }
}

// Looking names up reads the program's debug information, tens of megabytes; a request thread
// that formats a trace and ends must not leave its own copy behind.
TEST(StackTrace, ThreadsThatComeAndGoShareOneCopyOfTheDebugInformation) {
    ASSERT_NE(trace_of_a_throw().find("stack_trace_test.cpp:"), std::string::npos) << trace_of_a_throw();
    long before = resident_kib();
    for (int i = 0; i < 8; ++i) {
        std::string trace;
        std::thread([&] { trace = trace_of_a_throw(); }).join();
        EXPECT_NE(trace.find("trace_of_a_throw()"), std::string::npos) << trace;
    }
    EXPECT_LT(resident_kib() - before, 16 * 1024) << "resident memory grew with each thread";
}

}  // namespace
}  // namespace jobhook
