/*
 * Ownership of a descriptor passes by move alone, leaving -1 in the source so that its destructor
 * closes nothing.
 */
#pragma once
// An open file descriptor, closed when dropped.
#include <unistd.h>

#include <utility>

namespace jobhook {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        // Without this test, a self-move would close the descriptor and keep -1.
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    // Descriptor 0 counts as held.
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        // Any negative value is skipped, so repeated resets close once.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

}  // namespace jobhook
