// The reference provisioning server in-process on 127.0.0.1 with an OS-chosen port, its own
// data folder and a certificate made for the test, which clients verify through the CA bundle.
#pragma once

#include <memory>
#include <string>

#include "certificates.h"
#include "scratch.h"
#include "server.h"

namespace tolvane::test {

struct LoopbackServer {
    ScratchFolder Folder;  // data/ and the certificate files
    TestCertificates Certificates;
    std::unique_ptr<server::ProvisioningServer> Server;

    int port() const { return Server->port(); }
    // "https://127.0.0.1:PORT" (or http:// for a plain server).
    std::string Base;
    std::filesystem::path data() const { return Folder / "data"; }
};

// `options.DataFolder`, certificate and port are filled in here; the rest is the caller's. With
// `tls` false the server speaks plain HTTP. Throws when the server cannot start.
std::unique_ptr<LoopbackServer> startLoopbackServer(server::ServerOptions options = {},
                                                    const CertificateOptions& certificate = {},
                                                    bool tls = true);

// Writes an account (password and answer) into a data folder.
void addAccount(const std::filesystem::path& data, const std::string& domain,
                const std::string& user, const std::string& password, const std::string& answer);

}  // namespace tolvane::test
