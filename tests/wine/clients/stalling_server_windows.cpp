// Under Wine the misbehaving servers run in the test host. An answer is fixed when the server
// starts; the wait before its ending runs here, on a thread of its own, and then lets the host
// end the connection.
#include <thread>

#include "loopback_name.h"
#include "stalling_server.h"
#include "test_host.h"

namespace tolvane::test {

namespace {

const char* endingName(Ending ending) {
    return ending == Ending::Close ? "close" : ending == Ending::Reset ? "reset" : "silence";
}

}  // namespace

struct StallingServer::Serving {
    std::string Id;
    int Port = 0;
    std::thread BeforeEnding;
};

StallingServer::StallingServer(StallingServerOptions options)
    : serving_(std::make_unique<Serving>()) {
    HostFields fields{{"head", options.Head},
                      {"drip", options.Drip},
                      {"interval", std::to_string(options.DripInterval.count())},
                      {"silence", std::to_string(options.Silence.count())},
                      {"port", std::to_string(options.Port)},
                      {"oldtls", options.OldTlsOnly ? "1" : "0"}};
    if (!options.CertFile.empty()) {
        fields["cert"] = options.CertFile.string();
        fields["key"] = options.KeyFile.string();
    }
    StallingReply reply;
    if (options.Answer) {
        reply = options.Answer("");
        fields["reply"] = reply.Bytes;
        fields["ending"] = endingName(reply.End);
        fields["gated"] = reply.BeforeEnding ? "1" : "0";
    }
    HostFields started = callTestHost("stalling-start", fields);
    serving_->Id = started["id"];
    serving_->Port = std::stoi(started["port"]);
    if (reply.BeforeEnding) {
        serving_->BeforeEnding = std::thread([id = serving_->Id, wait = reply.BeforeEnding] {
            wait();
            try {
                callTestHost("stalling-release", {{"id", id}});
            } catch (const std::exception&) {
                // Closing the server releases it as well.
            }
        });
    }
}

StallingServer::~StallingServer() {
    if (serving_->BeforeEnding.joinable()) {
        serving_->BeforeEnding.join();
    }
    try {
        callTestHost("stalling-close", {{"id", serving_->Id}});
    } catch (const std::exception&) {
        // The host stops whatever is left when the program ends.
    }
}

int StallingServer::port() const {
    return serving_->Port;
}

std::string StallingServer::base() const {
    return "https://" + loopbackName + ":" + std::to_string(port());
}

int StallingServer::connections() const {
    return std::stoi(callTestHost("stalling-connections", {{"id", serving_->Id}})["count"]);
}

}  // namespace tolvane::test
