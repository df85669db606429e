#pragma once
// Base for tests that start child processes: a private directory for their scripts, and a check
// after each test that every child it started was reaped.
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/wait.h>

#include "temp_dir.hpp"

namespace jobhook::test_support {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class NoUnreapedChildren : public ::testing::Test {
protected:
    void TearDown() override {
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
        EXPECT_EQ(errno, ECHILD);
    }

    std::string script(std::string_view name, std::string_view body) const { return dir_.script(name, body); }
    std::string path(std::string_view name) const { return dir_ / name; }

    TempDir dir_;
};

}  // namespace jobhook::test_support
