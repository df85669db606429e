#include "startup/service_manager.hpp"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstring>

namespace jobhook {

void notify_service_manager(const char* state) {
    // Nothing to do about a manager that cannot be told: the service serves all the same.
    (void)sd_notify(0, state);
}

std::expected<std::optional<int>, std::string> passed_listening_socket() {
    int passed = sd_listen_fds(1);
    if (passed < 0) return std::unexpected("socket activation: " + std::string(std::strerror(-passed)));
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
