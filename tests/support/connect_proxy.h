// A tiny HTTP CONNECT proxy on loopback that tunnels every request to 127.0.0.1, whatever host
// it names, so proxy tests never leave the machine.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {

class ConnectProxy {
public:
    ConnectProxy();  // throws when it cannot listen
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request lines seen, e.g. "CONNECT localhost:4433 HTTP/1.1".
    std::vector<std::string> requests() const;

private:
    void acceptLoop();
    void tunnel(int client);

    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> tunnels_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace tolvane::test
