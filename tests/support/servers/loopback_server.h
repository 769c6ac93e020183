// The reference provisioning server on loopback with a port the system chooses, its own data
// folder and a certificate made for the test, which clients verify through the CA bundle. It runs
// in the test's own process; under Wine, in the test host, natively.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "certificates.h"
#include "loopback_name.h"
#include "scratch.h"
#include "server.h"

namespace tolvane::test {

// The running server.
class ServerHandle {
public:
    struct Running;  // where it runs
    explicit ServerHandle(std::unique_ptr<Running> running);
    ~ServerHandle();
    ServerHandle(const ServerHandle&) = delete;
    ServerHandle& operator=(const ServerHandle&) = delete;

    int port() const;
    std::vector<server::RequestRecord> requests() const;
    // Nothing listens on the port any more.
    void stop();

private:
    std::unique_ptr<Running> running_;
};

struct LoopbackServer {
    ScratchFolder Folder;  // data/ and the certificate files
    TestCertificates Certificates;
    std::unique_ptr<ServerHandle> Server;

    int port() const { return Server->port(); }
    // "https://NAME:PORT" (or http:// for a plain server), NAME as in loopbackName.
    std::string Base;
    std::filesystem::path data() const { return Folder / "data"; }
};

// `options.DataFolder`, certificate and port are filled in here; the rest is the caller's. With
// `tls` false the server speaks plain HTTP. Throws when the server cannot start.
std::unique_ptr<LoopbackServer> startLoopbackServer(server::ServerOptions options = {},
                                                    const CertificateOptions& certificate = {},
                                                    bool tls = true);

// Starts the server with every option given; throws when it cannot start.
std::unique_ptr<ServerHandle> startServer(server::ServerOptions options);

// Writes an account (password and answer) into a data folder.
void addAccount(const std::filesystem::path& data, const std::string& domain,
                const std::string& user, const std::string& password, const std::string& answer);

}  // namespace tolvane::test
