// Under Wine the CONNECT proxy runs in the test host.
#include "connect_proxy.h"
#include "test_host.h"

namespace tolvane::test {

struct ConnectProxy::Tunnels {
    std::string Id;
    int Port = 0;
};

ConnectProxy::ConnectProxy() : tunnels_(std::make_unique<Tunnels>()) {
    HostFields started = callTestHost("proxy-start");
    tunnels_->Id = started["id"];
    tunnels_->Port = std::stoi(started["port"]);
}

ConnectProxy::~ConnectProxy() {
    try {
        callTestHost("proxy-close", {{"id", tunnels_->Id}});
    } catch (const std::exception&) {
        // The host stops whatever is left when the program ends.
    }
}

int ConnectProxy::port() const {
    return tunnels_->Port;
}

std::vector<std::string> ConnectProxy::requests() const {
    return hostList(callTestHost("proxy-requests", {{"id", tunnels_->Id}}), "line");
}

}  // namespace tolvane::test
