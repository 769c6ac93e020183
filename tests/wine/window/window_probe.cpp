// Opens the Windows window with an Apply of its own, for the window's tests under Wine. Each Apply
// prints the record it was handed, reports two steps and ends as its domain says: "hold.example"
// waits until a file named "release" appears in the working directory (and removes it), a domain
// beginning with "fail" fails, one beginning with "long" fails with a message wider than the
// status line. Arguments: none, or the domain, user and password to open with.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "report.h"
#include "window/window.h"

using namespace tolvane;

namespace {

Status probeApply(Config config) {
    printLine("apply: " + config.Domain + "|" + config.SipUsername + "|" + config.SipPassword);
    updateStatus("Generating provisioning request");
    if (config.Domain == "hold.example") {
        std::error_code error;
        while (!std::filesystem::remove("release", error)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    updateStatus("Requested provisioning from https://" + config.Domain + "/tolvane");
    if (config.Domain.starts_with("fail")) {
        return fail("received non-200 response: 404");
    }
    if (config.Domain.starts_with("long")) {
        return fail("the answer names a theme file that could not be saved: " +
                    std::string(160, 'x') + " (end)");
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Config> config;
    if (argc == 4) {
        config = Config{argv[1], argv[2], argv[3], "", "", ""};
    }
    if (Status shown = showGUI(config, probeApply); !shown) {
        std::fprintf(stderr, "%s\n", shown.error().message.c_str());
        return 2;
    }
    return 0;
}
