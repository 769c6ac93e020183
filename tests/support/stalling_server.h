// Loopback servers that misbehave on purpose, for the client's time limits: one that accepts
// TCP connections and never says a word, and a TLS one that sends part of an answer and then
// falls silent with the connection open.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace tolvane::test {

struct StallingServerOptions {
    // Both empty: accept the TCP connection and say nothing, not even the TLS handshake.
    std::filesystem::path CertFile;
    std::filesystem::path KeyFile;
    // Written at once when the request's headers have arrived.
    std::string Head;
    // Then written one byte at a time, `DripInterval` apart.
    std::string Drip;
    std::chrono::milliseconds DripInterval{0};
    // After that: silence until the client leaves, the server is destroyed, or this much time
    // has passed; then the server hangs up, so that a client without limits fails instead of
    // waiting for ever.
    std::chrono::milliseconds Silence = std::chrono::seconds(20);
};

class StallingServer {
public:
    explicit StallingServer(StallingServerOptions options);  // throws when it cannot listen
    ~StallingServer();
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:PORT"
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

private:
    void acceptLoop();
    void serve(int client);
    // Waits for the client to send something (true) or for the end: the client left, the
    // server stops, or `timeout` passed (false).
    bool awaitClient(int client, std::chrono::milliseconds timeout) const;
    bool stopping(std::chrono::milliseconds wait) const;

    StallingServerOptions options_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> handlers_;
};

}  // namespace tolvane::test
