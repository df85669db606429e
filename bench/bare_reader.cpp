// The floor of a request with a large head: a server that reads each request head on a
// keep-alive connection, looks for its end and answers at once with an empty 200, doing nothing
// else. Serves one connection at a time on 127.0.0.1 at the port given.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
        std::perror("bare_reader");
        return 1;
    }
    static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    std::vector<char> buffer(2 << 20);
    while (true) {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) continue;
        std::size_t used = 0;
        while (true) {
            ssize_t n = read(connection, buffer.data() + used, buffer.size() - used);
            if (n <= 0) break;
            std::size_t from = used < 3 ? 0 : used - 3;
            used += static_cast<std::size_t>(n);
            std::string_view seen(buffer.data(), used);
            std::size_t end = seen.find("\r\n\r\n", from);
            if (end == std::string_view::npos) {
                if (used == buffer.size()) break;
                continue;
            }
            if (write(connection, reply, sizeof reply - 1) < 0) break;
            used = 0;  // the client sends its next request only after the reply
        }
        close(connection);
    }
}
