// The provisioning server for tests: its data folder, certificate and address.
#include "loopback_server.h"

namespace tolvane::test {

// Lays out a scratch data folder, makes the certificates, starts the provisioning server on them
// and builds the address clients use. Folder, address, port and request recording are set here
// over whatever the caller passed. The server must start before Base is built, because port 0
// leaves the choice to the system and the number is known only afterwards.
std::unique_ptr<LoopbackServer> startLoopbackServer(server::ServerOptions options,
                                                    const CertificateOptions& certificate,
                                                    bool tls) {
    auto loopback = std::make_unique<LoopbackServer>();
    std::filesystem::create_directories(loopback->data() / "theme");
    std::filesystem::create_directories(loopback->data() / "language");
    loopback->Certificates = makeTestCertificates(loopback->Folder.path(), certificate);
    options.DataFolder = loopback->data();
    options.Host = "127.0.0.1";
    options.Port = 0;
    options.RecordRequests = true;
    if (tls) {
        options.CertFile = loopback->Certificates.ServerCert;
        options.KeyFile = loopback->Certificates.ServerKey;
    }
    loopback->Server = startServer(std::move(options));
    loopback->Base = std::string(tls ? "https" : "http") + "://" + loopbackName + ":" +
                     std::to_string(loopback->port());
    return loopback;
}

// Domain "d" and user "u" give accounts/d/u/password, with a newline added, and
// accounts/d/u/answer.json, written as given.
void addAccount(const std::filesystem::path& data, const std::string& domain,
                const std::string& user, const std::string& password, const std::string& answer) {
    std::filesystem::path account = data / "accounts" / domain / user;
    std::filesystem::create_directories(account);
    writeFile(account / "password", password + "\n");
    writeFile(account / "answer.json", answer);
}

}  // namespace tolvane::test
