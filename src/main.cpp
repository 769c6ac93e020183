// Entry point: debug switch, key preparation, the single configuration load, one run mode.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cycle.h"
#include "exchange/http.h"
#include "exchange/site.h"
#include "platform/environment.h"
#include "platform/libraries.h"
#include "platform/notice.h"
#include "report.h"
#include "runtolvane.h"
#include "sealing/config.h"
#include "sealing/encryption.h"
#include "sweeps.h"
#include "window/core.h"
#include "window/loader.h"

using namespace tolvane;

int main(int argc, char** argv) {
    // First of all: every DLL loaded from here on, and every DLL those load, comes from the
    // system's own folder, never from the program folder that users can write to.
    if (Status search = restrictLibrarySearch(); !search) {
        std::fprintf(stderr, "%s\n", search.error().message.c_str());
    }

    // Before any thread exists, as libcurl requires. Never cleaned up: the shared client's handle
    // lives until the process ends, and closing the window ends it with a transfer maybe running.
    if (Status http = initHttp(); !http) {
        std::fprintf(stderr, "%s\n", http.error().message.c_str());
    }

    const std::vector<std::string> arguments = commandLineArguments(argc, argv);

    // "debug" counts wherever and however often it is given.
    for (const std::string& argument : arguments) {
        if (argument == "debug") {
            startDebugLog();
            logDebug("Debugging enabled");
        }
    }

    // Without this machine's key the configuration can be neither loaded nor saved; both then
    // say why, and run mode still starts the softphone.
    if (Status key = updateEncryptionKeyWithPID(); !key) {
        printLine(key.error().message);
    }

    // The provisioning host, the shared client and the program folder, found once for the run.
    const Site site = defaultSite();
    sweepStaleFiles(site);

    LoadedConfig loaded = loadConfig(site.ProgramFolder);
    if (loaded.error) {
        logDebug("Error loading config");
        printLine("Error loading config: " + loaded.error->message);
    } else {
        logDebug("Loaded config");
        printLine("Loaded Config: " + describeConfig(*loaded.config));
    }

    if (arguments.empty()) {
        logDebug("Launching interface");
        Result<const WindowEntry*> window = loadWindow(site.ProgramFolder);
        Status shown =
            window ? (*window)->Show(std::move(loaded.config),
                                     [&site](Config entered) {
                                         return applyConfigChanges(site, std::move(entered));
                                     })
                   : Status(std::unexpected(window.error()));
        if (!shown) {
            // Without its icon (or its library) the window is never shown and the applet stops.
            std::fprintf(stderr, "%s\n", shown.error().message.c_str());
            std::fflush(stderr);
            return 2;
        }
    } else if (arguments.front() == "run") {
        logDebug("Running using 'run' parameter");
        if (Status ran = runTolvane(site, std::move(loaded.config)); !ran) {
            // Started from a shortcut in the softphone's place, the applet would otherwise end
            // without a trace; a script or a scheduled task reads the status.
            showFailureNotice(gui::windowTitle, softphoneNotStartedText(ran.error()));
            return 1;
        }
    } else {
        const std::string& argument = arguments.front();
        logDebug("Running using unknown '" + argument + "' parameter");
        printLine("Unknown argument: " + argument);
    }
    return 0;
}
