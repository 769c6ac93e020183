// The provisioning server in the test's own process.
#include <stdexcept>

#include "loopback_server.h"

namespace tolvane::test {

// Runs the provisioning server within the test process. startServer() starts it and puts it in a
// Running, which the ServerHandle owns and forwards its calls to.
struct ServerHandle::Running {
    std::unique_ptr<server::ProvisioningServer> Server;
};

ServerHandle::ServerHandle(std::unique_ptr<Running> running) : running_(std::move(running)) {}

ServerHandle::~ServerHandle() = default;

int ServerHandle::port() const {
    return running_->Server->port();
}

std::vector<server::RequestRecord> ServerHandle::requests() const {
    return running_->Server->requests();
}

void ServerHandle::stop() {
    running_->Server->stop();
}

std::unique_ptr<ServerHandle> startServer(server::ServerOptions options) {
    auto started = server::ProvisioningServer::start(std::move(options));
    // The start reports failure as a value; it becomes an exception here, so startServer() returns
    // no handle without a started server.
    if (!started) {
        throw std::runtime_error("test server: " + started.error().message);
    }
    return std::make_unique<ServerHandle>(
        std::make_unique<ServerHandle::Running>(std::move(*started)));
}

}  // namespace tolvane::test
