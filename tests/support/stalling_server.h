// Loopback servers that misbehave on purpose, for the client's time limits and broken transfers:
// one that accepts TCP connections and never says a word, and a TLS one that sends part of an
// answer and then falls silent, hangs up or resets the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace tolvane::test {

// How a connection ends once the answer's bytes are out.
enum class Ending {
    Silence,  // keep the connection open and say nothing (see `Silence`)
    Close,    // an orderly TLS close and FIN: the client sees the stream end where it is
    Reset,    // SO_LINGER 0 and close: the client sees a reset, no orderly end
};

// What one request is answered with: raw bytes (status line, headers, body), then the ending.
struct StallingReply {
    std::string Bytes;
    Ending End = Ending::Silence;
    // Waited before the ending, so that the client has read the bytes: a reset throws away
    // whatever the receiving side has not read yet.
    std::chrono::milliseconds Pause{0};
};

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
    // When set, each request (its head as received) is answered with what this gives, instead
    // of `Head` and `Drip`; one request per connection.
    std::function<StallingReply(std::string_view request)> Answer;
    // 0: a port chosen by the system; otherwise this one on 127.0.0.1 (SO_REUSEADDR).
    int Port = 0;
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
