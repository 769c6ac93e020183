// The loopback CONNECT proxy: one thread per tunnel relays bytes.
#include "connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "loopback_listener.h"

namespace tolvane::test {

// Reads a client's request head, notes its first line, connects to the named port on loopback and
// copies bytes both ways until one side ends or the listener stops. The listener runs tunnel() on
// a separate thread for each connection, so requests_ is shared by those threads and the test that
// calls requests(), and mutex_ guards it. Each path out of tunnel() closes the client socket,
// since the listener leaves that to its handler.
struct ConnectProxy::Tunnels {
    Tunnels() : listener_("connect proxy", 0, [this](int client) { tunnel(client); }) {}
    ~Tunnels() { listener_.stop(); }

    void tunnel(int client);

    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    // Last: its threads start once the rest is there.
    LoopbackListener listener_;
};

ConnectProxy::ConnectProxy() : tunnels_(std::make_unique<Tunnels>()) {}

ConnectProxy::~ConnectProxy() = default;

int ConnectProxy::port() const {
    return tunnels_->listener_.port();
}

std::vector<std::string> ConnectProxy::requests() const {
    std::lock_guard lock(tunnels_->mutex_);
    return tunnels_->requests_;
}

void ConnectProxy::Tunnels::tunnel(int client) {
    std::string head;
    char buffer[16384];
    // The head may arrive in pieces. The limit is checked before each recv, so head can pass it by
    // one buffer: 8191 bytes held may grow to 24575.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            close(client);
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string line = head.substr(0, head.find("\r\n"));
    {
        // Recorded before the connect, so a request that ends in a 502 is listed too.
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
    }
    // "CONNECT host:port HTTP/1.1": only the port is used; the host is always loopback.
    std::size_t space = line.find(' ');
    // In "CONNECT localhost:4433 HTTP/1.1" the last space is at 22 and the colon before it at 17,
    // so atoi reads 4433 and stops at the space.
    std::size_t colon = line.rfind(':', line.rfind(' '));
    int upstream = -1;
    if (line.starts_with("CONNECT ") && space != std::string::npos && colon != std::string::npos) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1)));
        upstream = socket(AF_INET, SOCK_STREAM, 0);
        if (upstream >= 0 &&
            connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(upstream);
            upstream = -1;
        }
    }
    if (upstream < 0) {
        const char refused[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
        send(client, refused, sizeof refused - 1, MSG_NOSIGNAL);
        close(client);
        return;
    }
    const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    send(client, established, sizeof established - 1, MSG_NOSIGNAL);
    bool open = true;
    while (open) {
        pollfd fds[3] = {
            {client, POLLIN, 0}, {upstream, POLLIN, 0}, {listener_.stopSignal(), POLLIN, 0}};
        // The wait has no time limit; the stop signal is what lets the listener join the thread of
        // an idle tunnel.
        if (poll(fds, 3, -1) < 0 || fds[2].revents != 0) {
            break;
        }
        for (int side = 0; side < 2 && open; ++side) {
            if (fds[side].revents == 0) {
                continue;
            }
            ssize_t n = recv(fds[side].fd, buffer, sizeof buffer, 0);
            int other = side == 0 ? upstream : client;
            // An end of stream, an error or a short send on either side ends both directions.
            open = n > 0 && send(other, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
        }
    }
    close(upstream);
    close(client);
}

}  // namespace tolvane::test
