// provisioning-server: serves a data folder over TLS for the demo and the end-to-end tests.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server.h"

namespace {

const char usage[] =
    "usage: provisioning-server --data DIR --cert FILE --key FILE [--host ADDR] [--port N]\n"
    "         [--status CODE] [--redirects N] [--redirect-status CODE] [--redirect-base URL]\n"
    "         [--delay-ms N] [--gzip]\n";

volatile std::sig_atomic_t stopRequested = 0;

}  // namespace

int main(int argc, char** argv) {
    tolvane::server::ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n%s", argv[i], usage);
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&]() { return std::atoi(value().c_str()); };
        if (flag == "--data")
            options.DataFolder = value();
        else if (flag == "--cert")
            options.CertFile = value();
        else if (flag == "--key")
            options.KeyFile = value();
        else if (flag == "--host")
            options.Host = value();
        else if (flag == "--port")
            options.Port = number();
        else if (flag == "--status")
            options.ForceStatus = number();
        else if (flag == "--redirects")
            options.Redirects = number();
        else if (flag == "--redirect-status")
            options.RedirectStatus = number();
        else if (flag == "--redirect-base")
            options.RedirectBase = value();
        else if (flag == "--delay-ms")
            options.DelayMilliseconds = number();
        else if (flag == "--gzip")
            options.Gzip = true;
        else if (flag == "--help" || flag == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "unknown argument %s\n%s", argv[i], usage);
            return 2;
        }
    }
    if (options.DataFolder.empty() || options.CertFile.empty() || options.KeyFile.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    auto server = tolvane::server::ProvisioningServer::start(options);
    if (!server) {
        std::fprintf(stderr, "provisioning-server: %s\n", server.error().message.c_str());
        return 1;
    }
    // Scripts read the port from this line when they asked for port 0.
    std::printf("listening on https://%s:%d\n", options.Host.c_str(), (*server)->port());
    std::fflush(stdout);

    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    while (!stopRequested)
        pause();
    (*server)->stop();
    return 0;
}
