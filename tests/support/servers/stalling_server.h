// Loopback servers that misbehave on purpose, for the client's time limits and broken transfers:
// one that accepts TCP connections and never says a word, and a TLS one that sends part of an
// answer and then falls silent, hangs up or resets the connection.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::test {

// How a connection ends once the answer's bytes are out.
enum class Ending {
    Silence,  // keep the connection open and say nothing (see `Silence`)
    Close,    // an orderly TLS close and FIN: the client sees the stream end where it is
    // SO_LINGER 0 and close, once the client's system has acknowledged every byte sent (a
    // reset throws away whatever the sending side still holds): the client reads those bytes,
    // then sees a reset, no orderly end.
    Reset,
};

// What one request is answered with: raw bytes (status line, headers, body), then the ending.
struct StallingReply {
    std::string Bytes;
    Ending End = Ending::Silence;
    // Called once the bytes are out, before the ending: a test makes the server wait there for
    // the client to reach the state the case is about.
    std::function<void()> BeforeEnding;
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
    // Offer TLS 1.0 and 1.1 only, as an outdated server would.
    bool OldTlsOnly = false;
};

// Under Wine the server runs in the test host, natively: there an `Answer` is asked once, when
// the server starts, and its `BeforeEnding` runs here before the host may end the connection.
class StallingServer {
public:
    explicit StallingServer(StallingServerOptions options);  // throws when it cannot listen
    ~StallingServer();
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    int port() const;
    // "https://NAME:PORT", NAME as in loopbackName
    std::string base() const;
    int connections() const;

private:
    struct Serving;
    std::unique_ptr<Serving> serving_;
};

}  // namespace tolvane::test
