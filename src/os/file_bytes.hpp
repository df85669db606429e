#pragma once
// Reading a whole small file (the configuration, a certificate) into memory.
#include <expected>
#include <string>

namespace jobhook {

// What went wrong reading a file: the step ("open", "read") and its errno.
struct FileFault {
    const char* operation;
    int error;
};

std::expected<std::string, FileFault> read_file_bytes(const char* path);

}  // namespace jobhook
