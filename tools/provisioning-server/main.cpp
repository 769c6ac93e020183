// provisioning-server: serves a data folder over TLS for the demo and the end-to-end tests.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "server.h"

namespace {

// Goes to standard output for --help and to standard error after a mistake, so that a script
// reading the output never takes it for results.
const char usage[] =
    "usage: provisioning-server --data DIR --cert FILE --key FILE [--host ADDR] [--port N]\n"
    "         [--status CODE] [--redirects N] [--redirect-status CODE] [--redirect-base URL]\n"
    "         [--delay-ms N] [--gzip]\n"
    "       provisioning-server --check ANSWER-FILE|DIR\n";

// A signal handler may portably write only a few kinds of object, this being one. The handlers set
// it and nothing else; the actual shutdown happens in main.
volatile std::sig_atomic_t stopRequested = 0;

}  // namespace

int main(int argc, char** argv) {
    tolvane::server::ServerOptions options;
    std::optional<std::string> checkPath;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        // Captures i by reference and moves it on, so the loop does not see the value as a flag of
        // its own: for "--port 8443" it continues after 8443.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n%s", argv[i], usage);
                std::exit(2);
            }
            return argv[++i];
        };
        // A value that atoi would quietly turn into something else (a port of 0 from "abc")
        // stops the program instead.
        auto number = [&](int min, int max) {
            std::string text = value();
            std::optional<int> parsed = tolvane::server::parseWholeNumber(text, min, max);
            if (!parsed) {
                // Names the flag through `flag`, because value() has already moved i on and
                // argv[i] is now the value.
                std::fprintf(stderr,
                             "provisioning-server: %s needs a whole number from %d to %d, not "
                             "\"%s\"\n%s",
                             std::string(flag).c_str(), min, max, text.c_str(), usage);
                std::exit(2);
            }
            return *parsed;
        };
        if (flag == "--data") {
            options.DataFolder = value();
        } else if (flag == "--cert") {
            options.CertFile = value();
        } else if (flag == "--key") {
            options.KeyFile = value();
        } else if (flag == "--host") {
            options.Host = value();
        } else if (flag == "--port") {
            // 0 is allowed and lets the system pick a free port.
            options.Port = number(0, 65535);
        } else if (flag == "--status") {
            // The lower bound keeps out 0, which the server reads as "no forced status".
            options.ForceStatus = number(100, 599);
        } else if (flag == "--redirects") {
            // The server reads hop numbers only up to this same limit. With more redirects than
            // that, the next hop would not be recognised, would count as hop 0, and the chain
            // would never reach the content.
            options.Redirects = number(0, tolvane::server::maxRedirects);
        } else if (flag == "--redirect-status") {
            options.RedirectStatus = number(300, 399);
        } else if (flag == "--redirect-base") {
            options.RedirectBase = value();
        } else if (flag == "--delay-ms") {
            options.DelayMilliseconds = number(0, 3600000);
        } else if (flag == "--check") {
            // Only remembered here and acted on after the loop, so that other flags are noticed
            // wherever they stand.
            checkPath = value();
        } else if (flag == "--gzip") {
            options.Gzip = true;
        } else if (flag == "--help" || flag == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "unknown argument %s\n%s", argv[i], usage);
            return 2;
        }
    }
    if (checkPath) {
        // The check serves nothing, so a serving flag beside it is a mistake.
        if (argc != 3) {
            std::fprintf(stderr, "provisioning-server: --check takes no other flag\n%s", usage);
            return 2;
        }
        auto outcome = tolvane::server::checkProvisioningData(*checkPath);
        // The check prints nothing for an unusable path, so the message has to come from here.
        if (outcome == tolvane::server::CheckOutcome::unusable) {
            std::fprintf(stderr, "provisioning-server: --check: no such file or folder: %s\n",
                         checkPath->c_str());
        }
        // The enum's numbers are the exit status: 0 clean, 1 failing, 2 unusable. Renumbering them
        // changes what scripts see.
        return static_cast<int>(outcome);
    }
    // start() would accept neither certificate nor key and serve plain HTTP; requiring both here
    // keeps this program on TLS.
    if (options.DataFolder.empty() || options.CertFile.empty() || options.KeyFile.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    // Binds the port and runs the listening loop on a thread of its own, leaving this thread free
    // to wait for a signal.
    auto server = tolvane::server::ProvisioningServer::start(options);
    if (!server) {
        std::fprintf(stderr, "provisioning-server: %s\n", server.error().message.c_str());
        return 1;
    }
    // Scripts read the port from this line when they asked for port 0.
    std::printf("listening on https://%s:%d\n", options.Host.c_str(), (*server)->port());
    // Standard output is usually fully buffered when it goes to a pipe, so without the flush a
    // waiting script might not see the port.
    std::fflush(stdout);

    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    while (!stopRequested) {
        pause();
    }
    (*server)->stop();
    return 0;
}
