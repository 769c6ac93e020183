// Starting the in-process provisioning server for tests.
#include "loopback_server.h"

#include <stdexcept>

namespace tolvane::test {

// Builds a running server around a scratch folder: folders and certificate files come first, then
// the options naming them, then the start. The returned object owns both, and Server, declared
// after Folder, is destroyed before it. addAccount writes accounts as files under a data folder
// such as data().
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
    // For plain HTTP both certificate paths keep whatever the caller passed.
    if (tls) {
        options.CertFile = loopback->Certificates.ServerCert;
        options.KeyFile = loopback->Certificates.ServerKey;
    }
    auto started = server::ProvisioningServer::start(std::move(options));
    if (!started)
        throw std::runtime_error("test server: " + started.error().message);
    loopback->Server = std::move(*started);
    // port() dereferences Server, so this has to follow the move above; Port was 0, so only the
    // started server knows the number.
    loopback->Base =
        std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(loopback->port());
    return loopback;
}

void addAccount(const std::filesystem::path& data, const std::string& domain,
                const std::string& user, const std::string& password, const std::string& answer) {
    std::filesystem::path account = data / "accounts" / domain / user;
    std::filesystem::create_directories(account);
    writeFile(account / "password", password + "\n");
    writeFile(account / "answer.json", answer);
}

}  // namespace tolvane::test
