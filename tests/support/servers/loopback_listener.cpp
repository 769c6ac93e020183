// One thread accepts; each connection gets a thread; closing the stop pipe's write end ends all.
#include "loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tolvane::test {

// Listens on loopback, hands each accepted connection to serve_ on its own thread and winds
// everything down through a pipe. The constructor starts the acceptor last, when the socket, the
// port number and the pipe are ready. The acceptor alone touches handlers_ until stop() has joined
// it, so the vector needs no lock.
LoopbackListener::LoopbackListener(const char* what, int port,
                                   std::function<void(int client)> serve)
    : serve_(std::move(serve)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port != 0 && listener_ >= 0) {
        // A fixed port may still hold connections of an earlier test in TIME_WAIT.
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
    }
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(stopPipe_, O_CLOEXEC) != 0) {
        // The pipe is made last in the chain, so on failure the socket is the only descriptor to
        // give back.
        if (listener_ >= 0) {
            close(listener_);
        }
        throw std::runtime_error(std::string(what) + ": cannot listen");
    }
    // getsockname has filled in the port actually bound, which matters when 0 was asked for.
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
    stop();
}

void LoopbackListener::stop() {
    // listener_ doubles as the stopped mark, so the destructor can follow an owner's own stop().
    if (listener_ < 0) {
        return;
    }
    // Closing the write end wakes every poll that watches the read end.
    close(stopPipe_[1]);
    // The acceptor goes first: it could otherwise add a handler while the loop below walks the
    // vector.
    acceptor_.join();
    for (std::thread& handler : handlers_) {
        handler.join();
    }
    handlers_.clear();
    close(stopPipe_[0]);
    close(listener_);
    listener_ = -1;
}

bool LoopbackListener::stopping(std::chrono::milliseconds wait) const {
    pollfd stop = {stopPipe_[0], POLLIN, 0};
    // Nothing is written to the pipe, so 0 means the time ran out; a poll error counts as
    // stopping.
    return poll(&stop, 1, static_cast<int>(wait.count())) != 0;
}

void LoopbackListener::acceptLoop() {
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
            return;
        }
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        ++accepted_;
        handlers_.emplace_back([this, client] { serve_(client); });
    }
}

}  // namespace tolvane::test
