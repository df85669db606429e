#pragma once
// A private directory under the system's temporary directory for one test, removed with it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace jobhook::test_support {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "jobhook-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }

    // Writes a file with the given permission bits and returns its path.
    std::string write(std::string_view name, std::string_view content,
                      std::filesystem::perms mode = std::filesystem::perms::owner_all) const {
        const std::string file = *this / name;
        std::ofstream(file, std::ios::binary) << content;
        std::filesystem::permissions(file, mode);
        return file;
    }
    std::string script(std::string_view name, std::string_view body) const {
        return write(name, "#!/bin/sh\n" + std::string(body) + "\n");
    }

private:
    std::filesystem::path path_;
};

}  // namespace jobhook::test_support
