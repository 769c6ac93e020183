// The reference provisioning server: answers, themes and language tables from a data folder,
// with switches for the failures a client has to survive. Runs in-process for tests or as the
// provisioning-server executable.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tolvane::server {

struct ServerOptions {
    std::filesystem::path DataFolder;
    // PEM certificate (chain) and key; both empty: plain HTTP, for redirect targets in tests.
    std::filesystem::path CertFile;
    std::filesystem::path KeyFile;
    std::string Host = "127.0.0.1";
    int Port = 8443;  // 0: the operating system chooses
    // Every request is answered with this status (and a short text body) instead of its content.
    int ForceStatus = 0;
    // Each request first goes through this many redirects (/hop/1/…, /hop/2/…) of this status.
    int Redirects = 0;
    int RedirectStatus = 307;
    // Scheme, host and port the redirects point at, e.g. "http://127.0.0.1:8080"; empty: this
    // server, by path only.
    std::string RedirectBase;
    int DelayMilliseconds = 0;  // before every answer
    bool Gzip = false;          // compress bodies when the client accepts gzip
};

// Largest value of ServerOptions::Redirects; the hop number in a redirect path stays within it.
inline constexpr int maxRedirects = 100;

// What the server saw, for tests to check.
struct RequestRecord {
    std::string Method;
    std::string Path;
    std::string ContentType;
    std::string AcceptEncoding;
    std::string Body;
    bool Compressed = false;  // the answer went out gzip-compressed
};

// `text` when all of it is a decimal number from `min` to `max`: no sign, blank or other
// character, nothing that overflows.
std::optional<int> parseWholeNumber(std::string_view text, int min, int max);

// `relative` under `root`, or an error when it would leave it: "..", an absolute path, or a
// symbolic link that points outside.
Result<std::filesystem::path> resolveInside(const std::filesystem::path& root,
                                            std::string_view relative);

class ProvisioningServer {
public:
    // Binds and starts serving on a thread of its own.
    static Result<std::unique_ptr<ProvisioningServer>> start(ServerOptions options);
    ~ProvisioningServer();
    ProvisioningServer(const ProvisioningServer&) = delete;
    ProvisioningServer& operator=(const ProvisioningServer&) = delete;

    int port() const { return port_; }
    std::vector<RequestRecord> requests() const;
    void stop();

private:
    explicit ProvisioningServer(ServerOptions options);
    void handle(const httplib::Request& request, httplib::Response& response);

    ServerOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RequestRecord> requests_;
};

}  // namespace tolvane::server
