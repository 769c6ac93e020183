// The window as the applet opens it: whichever toolkit draws it, its Apply runs the provisioning
// cycle.
#include <utility>

#include "cycle.h"
#include "gui.h"

namespace tolvane {

Status showGUI(std::optional<Config> config) {
    return showGUI(std::move(config),
                   [](Config entered) { return applyConfigChanges(std::move(entered)); });
}

}  // namespace tolvane
