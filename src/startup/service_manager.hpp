#pragma once
// What passes between the service and a service manager that started it (systemd): the state it
// reports, and a listening socket handed over by socket activation.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace jobhook {

// Reports a state ("READY=1", "RELOADING=1", "STOPPING=1"; a text that lives for the whole
// process) when the service was started with NOTIFY_SOCKET; does nothing otherwise. Never blocks:
// the states go out in order from a thread of their own.
void notify_service_manager(const char* state);

// Before the process ends: waits until the states reported so far have gone out, for at most
// `bound`.
void finish_service_manager_reports(std::chrono::milliseconds bound);

// The socket passed by socket activation (LISTEN_FDS, with LISTEN_PID naming this process): none,
// or exactly one listening TCP socket. Anything else fails with the one-line text start-up logs.
// Takes the variables out of the environment, so that jobs do not see them; call it before any
// thread starts.
std::expected<std::optional<int>, std::string> passed_listening_socket();

}  // namespace jobhook
