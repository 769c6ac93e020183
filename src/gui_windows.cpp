// The configuration window on Windows. The Win32 window is not part of this build yet: without
// an argument the applet says so and ends, and `run` works as everywhere.
#include "gui.h"

#include "report.h"

namespace tolvane {

Status showGUI(std::optional<Config> config) {
    return showGUI(std::move(config), ApplyFunction{});
}

Status showGUI(std::optional<Config>, ApplyFunction) {
    printLine(
        "The configuration window is not available in this build: start the applet with "
        "'run' to provision the softphone and start it");
    return {};
}

}  // namespace tolvane
