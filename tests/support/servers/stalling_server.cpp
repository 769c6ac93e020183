// The misbehaving loopback servers: one thread per connection serves.
#include "stalling_server.h"

#include <linux/sockios.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "loopback_listener.h"
#include "loopback_name.h"

namespace tolvane::test {

namespace {

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

struct StallingServer::Serving {
    explicit Serving(StallingServerOptions given);
    ~Serving();

    void serve(int client);
    // Waits for the client to send something (true) or for the end: the client left, the
    // server stops, or `timeout` passed (false).
    bool awaitClient(int client, std::chrono::milliseconds timeout) const;
    // Waits until the client's system has acknowledged all that was sent on `client`.
    void awaitAcknowledged(int client) const;

    StallingServerOptions options_;
    SSL_CTX* context_ = nullptr;
    // Started last, once the certificate is loaded.
    std::optional<LoopbackListener> listener_;
};

StallingServer::Serving::Serving(StallingServerOptions given) : options_(std::move(given)) {
    if (!options_.CertFile.empty()) {
        context_ = SSL_CTX_new(TLS_server_method());
        if (context_ == nullptr ||
            SSL_CTX_use_certificate_chain_file(context_, options_.CertFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, options_.KeyFile.c_str(), SSL_FILETYPE_PEM) !=
                1) {
            SSL_CTX_free(context_);
            throw std::runtime_error("stalling server: cannot load the certificate");
        }
        // OpenSSL allows versions below 1.2 and their SHA-1 signatures at security level 0 only.
        if (options_.OldTlsOnly &&
            (SSL_CTX_set_min_proto_version(context_, TLS1_VERSION) != 1 ||
             SSL_CTX_set_max_proto_version(context_, TLS1_1_VERSION) != 1 ||
             SSL_CTX_set_cipher_list(context_, "DEFAULT:@SECLEVEL=0") != 1)) {
            SSL_CTX_free(context_);
            throw std::runtime_error("stalling server: cannot limit TLS to 1.0 and 1.1");
        }
    }
    try {
        listener_.emplace("stalling server", options_.Port, [this](int client) { serve(client); });
    } catch (...) {
        SSL_CTX_free(context_);
        throw;
    }
}

StallingServer::Serving::~Serving() {
    listener_->stop();
    SSL_CTX_free(context_);
}

StallingServer::StallingServer(StallingServerOptions options)
    : serving_(std::make_unique<Serving>(std::move(options))) {}

StallingServer::~StallingServer() = default;

int StallingServer::port() const {
    return serving_->listener_->port();
}

std::string StallingServer::base() const {
    return "https://" + loopbackName + ":" + std::to_string(port());
}

int StallingServer::connections() const {
    return serving_->listener_->accepted();
}

void StallingServer::Serving::awaitAcknowledged(int client) const {
    // Generous: on a loopback the acknowledgement comes in microseconds, but a loaded machine may
    // keep the client from running for a while.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int unacknowledged = 0;
    while (ioctl(client, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
           std::chrono::steady_clock::now() < limit &&
           !listener_->stopping(std::chrono::milliseconds(1))) {
    }
}

bool StallingServer::Serving::awaitClient(int client, std::chrono::milliseconds timeout) const {
    pollfd fds[2] = {{client, POLLIN, 0}, {listener_->stopSignal(), POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0 || fds[1].revents != 0) {
        return false;
    }
    if ((fds[0].revents & POLLIN) == 0) {
        return false;
    }
    char byte = 0;
    // Data waiting, or an orderly close (0) that ends the connection.
    return recv(client, &byte, 1, MSG_PEEK) > 0;
}

void StallingServer::Serving::serve(int client) {
    // A write to a client that has left gives EPIPE on this thread instead of ending the test
    // program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // Bounds every blocking read, should a client stop half-way through a TLS record.
    timeval limit{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    constexpr std::chrono::milliseconds forever{-1};
    std::unique_ptr<SSL, SslDeleter> ssl;
    if (context_ != nullptr) {
        ssl.reset(SSL_new(context_));
        // Blocking reads only once poll has seen data, so the server can always stop.
        bool accepted = ssl && SSL_set_fd(ssl.get(), client) == 1 && awaitClient(client, forever) &&
                        SSL_accept(ssl.get()) == 1;
        std::string request;
        char buffer[4096];
        while (accepted && request.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_pending(ssl.get()) > 0 || awaitClient(client, forever)
                        ? SSL_read(ssl.get(), buffer, sizeof buffer)
                        : 0;
            if (n <= 0) {
                accepted = false;
            } else {
                request.append(buffer, static_cast<std::size_t>(n));
            }
        }
        StallingReply reply{options_.Head, Ending::Silence, {}};
        if (accepted && options_.Answer) {
            reply = options_.Answer(request);
        }
        bool open = accepted &&
                    (reply.Bytes.empty() || SSL_write(ssl.get(), reply.Bytes.data(),
                                                      static_cast<int>(reply.Bytes.size())) > 0);
        for (char byte : options_.Answer ? std::string() : options_.Drip) {
            if (!open || listener_->stopping(options_.DripInterval)) {
                break;
            }
            open = SSL_write(ssl.get(), &byte, 1) == 1;
        }
        if (open && reply.BeforeEnding) {
            reply.BeforeEnding();
        }
        if (open && reply.End == Ending::Close) {
            SSL_shutdown(ssl.get());
        }
        if (reply.End == Ending::Reset) {
            if (open) {
                awaitAcknowledged(client);
            }
            linger abort{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ERR_clear_error();
        if (reply.End != Ending::Silence) {
            ssl.reset();
            close(client);
            return;
        }
    }
    // Silence: whatever the client still sends is read and dropped until it leaves.
    auto hangUp = std::chrono::steady_clock::now() + options_.Silence;
    char buffer[4096];
    while (true) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(hangUp - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !awaitClient(client, left) ||
            recv(client, buffer, sizeof buffer, 0) <= 0) {
            break;
        }
    }
    ssl.reset();
    close(client);
}

}  // namespace tolvane::test
