// A tiny HTTP CONNECT proxy on loopback that tunnels every request to 127.0.0.1, whatever host
// it names, so proxy tests never leave the machine.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "loopback_listener.h"

namespace tolvane::test {

class ConnectProxy {
public:
    ConnectProxy();  // throws when it cannot listen
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return listener_.port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // The request lines seen, e.g. "CONNECT localhost:4433 HTTP/1.1".
    std::vector<std::string> requests() const;

private:
    void tunnel(int client);

    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    // Last: its threads start once the rest is there.
    LoopbackListener listener_;
};

}  // namespace tolvane::test
