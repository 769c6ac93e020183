// Entry point: debug switch, key preparation, the single configuration load, one run mode.
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

using namespace tolvane;

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    for (std::string_view argument : arguments) {
        if (argument == "debug") {
            debugLogging = true;
            logDebug("Debugging enabled");
        }
    }

    if (arguments.empty()) {
        logDebug("Launching interface");
        printLine("The configuration window is not built yet.");
    } else if (arguments.front() == "run") {
        logDebug("Running using 'run' parameter");
        printLine("The run mode is not built yet.");
    } else {
        std::string argument(arguments.front());
        logDebug("Running using unknown '" + argument + "' parameter");
        printLine("Unknown argument: " + argument);
    }
    return 0;
}
