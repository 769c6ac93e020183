// The configuration window: three entries, the Apply button and the status line. Each toolkit
// (Qt on Linux, Win32 on Windows) implements showGUI in a file of its own.
#pragma once

#include <functional>
#include <optional>

#include "error.h"
#include "sealing/config.h"

namespace tolvane {

// What the Apply button runs with the entered record; the applet's own is applyConfigChanges.
using ApplyFunction = std::function<Status(Config)>;

// Shows the window, prefilled from `config` when one was loaded, and returns once it has been
// closed. Closing it during an Apply ends the process at once. Fails, before any window shows,
// only when the icon cannot be read; the error names the path.
Status showGUI(std::optional<Config> config, ApplyFunction apply);

}  // namespace tolvane
