// Under Wine the provisioning server runs in the test host; this handle speaks for it.
#include "loopback_server.h"
#include "test_host.h"

namespace tolvane::test {

// The handle keeps only the id and port that the host returned from "server-start"; every later
// operation except port() is a fresh call to the host carrying that id. startServer must therefore
// succeed before a handle exists, and destroying the handle sends "server-close".
struct ServerHandle::Running {
    std::string Id;
    int Port = 0;
};

ServerHandle::ServerHandle(std::unique_ptr<Running> running) : running_(std::move(running)) {}

ServerHandle::~ServerHandle() {
    try {
        callTestHost("server-close", {{"id", running_->Id}});
    } catch (const std::exception&) {
        // The host stops whatever is left when the program ends.
    }
}

int ServerHandle::port() const {
    return running_->Port;
}

// The record comes back as six parallel lists, so index i in each describes the same request. The
// host must send them with equal counts, since the length of "method" alone drives the loop.
std::vector<server::RequestRecord> ServerHandle::requests() const {
    const HostFields seen = callTestHost("server-requests", {{"id", running_->Id}});
    const std::vector<std::string> method = hostList(seen, "method");
    const std::vector<std::string> path = hostList(seen, "path");
    const std::vector<std::string> type = hostList(seen, "type");
    const std::vector<std::string> encoding = hostList(seen, "encoding");
    const std::vector<std::string> body = hostList(seen, "body");
    const std::vector<std::string> compressed = hostList(seen, "compressed");
    std::vector<server::RequestRecord> requests;
    for (std::size_t i = 0; i < method.size(); ++i) {
        requests.push_back(
            {method[i], path[i], type[i], encoding[i], body[i], compressed[i] == "1"});
    }
    return requests;
}

// The id stays in the handle, so the destructor still sends "server-close" afterwards. Unlike
// there, a failed call here throws to the caller.
void ServerHandle::stop() {
    callTestHost("server-stop", {{"id", running_->Id}});
}

std::unique_ptr<ServerHandle> startServer(server::ServerOptions options) {
    HostFields fields{{"data", options.DataFolder.string()},
                      {"force_status", std::to_string(options.ForceStatus)},
                      {"redirects", std::to_string(options.Redirects)},
                      {"redirect_status", std::to_string(options.RedirectStatus)},
                      {"redirect_base", options.RedirectBase},
                      {"delay", std::to_string(options.DelayMilliseconds)},
                      {"gzip", options.Gzip ? "1" : "0"}};
    // The key travels only together with a certificate; a KeyFile without a CertFile is not sent.
    if (!options.CertFile.empty()) {
        fields["cert"] = options.CertFile.string();
        fields["key"] = options.KeyFile.string();
    }
    HostFields started = callTestHost("server-start", fields);
    // An answer without "port" reads as an empty string, on which std::stoi throws, so no handle
    // is made.
    return std::make_unique<ServerHandle>(std::make_unique<ServerHandle::Running>(
        ServerHandle::Running{started["id"], std::stoi(started["port"])}));
}

}  // namespace tolvane::test
