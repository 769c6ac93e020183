// The reference server for the tests that drive the applet's e2e build: on the port that build was
// made for, and with the sample account's data.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "scratch.h"
#include "server.h"

namespace tolvane::test {

// Starts a server on the applet's port. Another build folder's tests may hold the port for a
// moment, so wait for it rather than fail.
template <typename Server, typename Start>
std::unique_ptr<Server> onTheAppletsPort(Start start) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        try {
            if (auto server = start()) {
                return server;
            }
        } catch (const std::runtime_error&) {
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the end-to-end port " + std::to_string(TOLVANE_E2E_PORT) +
                                     " stays taken (set TOLVANE_E2E_PORT to a free port)");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The reference server serving `data`, on the applet's port.
inline std::unique_ptr<server::ProvisioningServer> startServer(const std::filesystem::path& data) {
    return onTheAppletsPort<server::ProvisioningServer>(
        [&]() -> std::unique_ptr<server::ProvisioningServer> {
            server::ServerOptions options;
            options.DataFolder = data;
            options.CertFile = TOLVANE_E2E_CERT;
            options.KeyFile = TOLVANE_E2E_KEY;
            options.Host = "127.0.0.1";
            options.Port = TOLVANE_E2E_PORT;
            options.RecordRequests = true;
            auto started = server::ProvisioningServer::start(options);
            return started ? std::move(*started) : nullptr;
        });
}

// The account pbx.example/1001 with `password` and `answer`, the theme "blue.zip" (the demo
// theme) and the translation table "nl.json".
inline void serveSampleAccount(const std::filesystem::path& data, const std::string& password,
                               const std::string& answer) {
    const std::filesystem::path account = data / "accounts" / "pbx.example" / "1001";
    std::filesystem::create_directories(account);
    std::filesystem::create_directories(data / "theme");
    std::filesystem::create_directories(data / "language");
    writeFile(account / "password", password);
    writeFile(account / "answer.json", answer);
    std::filesystem::copy_file(std::filesystem::path(TOLVANE_SOURCE_DIR) /
                                   "tools/provisioning-server/sample-data/theme/demo-theme.zip",
                               data / "theme" / "blue.zip");
    writeFile(data / "language" / "nl.json", R"({"Dutch": {"Call": "Bel"}})");
}

}  // namespace tolvane::test
