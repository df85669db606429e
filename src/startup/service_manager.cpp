#include "startup/service_manager.hpp"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "os/errno_text.hpp"

namespace jobhook {

namespace {

// The states go out in order from a thread of their own: the send blocks while the manager's
// queue is full, and a manager that does not read must never hold up serving, a reload or a stop.
class StateSender {
public:
    void send(const char* state) {
        std::lock_guard guard(lock_);
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error&) {
                return;  // no thread to be had: the state is dropped rather than sent from here
            }
            started_ = true;
        }
        states_.push_back(state);
        pending_.notify_one();
    }

    void flush(std::chrono::milliseconds bound) {
        std::unique_lock guard(lock_);
        sent_.wait_for(guard, bound, [this] { return states_.empty() && !sending_; });
    }

private:
    [[noreturn]] void run() {
        while (true) {
            std::unique_lock guard(lock_);
            pending_.wait(guard, [this] { return !states_.empty(); });
            const char* state = states_.front();
            states_.pop_front();
            sending_ = true;
            guard.unlock();
            // Nothing to do about a manager that cannot be told: the service serves all the same.
            (void)sd_notify(0, state);
            guard.lock();
            sending_ = false;
            sent_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable pending_;
    std::condition_variable sent_;
    std::deque<const char*> states_;
    bool started_ = false;
    bool sending_ = false;
};

// Read once: the variable is the manager's, and nothing changes it while the service runs.
bool managed() {
    static const bool managed = std::getenv("NOTIFY_SOCKET") != nullptr;
    return managed;
}

StateSender& sender() {
    static StateSender& sender = *new StateSender;  // its thread outlives every static
    return sender;
}

}  // namespace

void notify_service_manager(const char* state) {
    if (managed()) sender().send(state);
}

void finish_service_manager_reports(std::chrono::milliseconds bound) {
    if (managed()) sender().flush(bound);
}

std::expected<std::optional<int>, std::string> passed_listening_socket() {
    int passed = sd_listen_fds(1);
    if (passed < 0) return std::unexpected("socket activation: " + system_error_text(-passed));
    if (passed == 0) return std::nullopt;
    if (passed > 1)
        return std::unexpected("socket activation: " + std::to_string(passed) +
                               " sockets passed; jobhook serves exactly one listening TCP socket");
    int socket = SD_LISTEN_FDS_START;
    if (sd_is_socket_inet(socket, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0)
        return std::unexpected("socket activation: the passed socket is not a listening TCP socket");
    return socket;
}

}  // namespace jobhook
