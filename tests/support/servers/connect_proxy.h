// A tiny HTTP CONNECT proxy on loopback that tunnels every request to 127.0.0.1, whatever host
// it names, so proxy tests never leave the machine.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tolvane::test {

class ConnectProxy {
public:
    ConnectProxy();  // throws when it cannot listen
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // The request lines seen, e.g. "CONNECT localhost:4433 HTTP/1.1".
    std::vector<std::string> requests() const;

private:
    struct Tunnels;  // in the test host under Wine
    std::unique_ptr<Tunnels> tunnels_;
};

}  // namespace tolvane::test
