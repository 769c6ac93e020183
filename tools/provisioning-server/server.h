// The reference provisioning server: answers, themes and language tables from a data folder,
// with switches for the failures a client has to survive. Runs in-process for tests or as the
// provisioning-server executable.
#pragma once

#include <cstddef>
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
    // Keep every request, its body (a password) included, for requests(): for tests only. A
    // server run for people keeps nothing of what it was sent.
    bool RecordRequests = false;
};

// The largest request body the server reads: a provisioning request is a few hundred bytes.
inline constexpr std::size_t maxRequestBodyBytes = 64 * 1024;

// What an unknown account and a wrong password both get, so that the answer never tells which
// accounts exist.
inline constexpr int refusedStatus = 403;
inline constexpr std::string_view refusedText = "unknown account or wrong password";

// Equal texts, compared in a time that depends on their lengths only, never on where they first
// differ.
bool sameSecret(std::string_view a, std::string_view b);

// Largest value of ServerOptions::Redirects; the hop number in a redirect path stays within it.
inline constexpr int maxRedirects = 100;

// What the server saw, for tests to check (ServerOptions::RecordRequests).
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

// The password an account's password file holds: all of it but one trailing line break.
std::string_view accountPassword(std::string_view fileContent);

// What GET /<folder>/<name> finds, for `folder` "theme" or "language": the file it sends
// (status 200), or the status it answers instead (403 for a name that leaves the folder, 404 for
// a missing file) with the text of that answer.
struct ServedFile {
    int Status = 200;
    std::filesystem::path Path;
    std::string Text;
};
ServedFile findServedFile(const std::filesystem::path& dataFolder, std::string_view folder,
                          std::string_view name);

class ProvisioningServer {
public:
    // Binds and starts serving on a thread of its own.
    static Result<std::unique_ptr<ProvisioningServer>> start(ServerOptions options);
    ~ProvisioningServer();
    ProvisioningServer(const ProvisioningServer&) = delete;
    ProvisioningServer& operator=(const ProvisioningServer&) = delete;

    int port() const { return port_; }
    // Empty unless the server records requests.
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
