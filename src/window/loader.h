// The configuration window as run mode never needs it: on POSIX systems the window and the GUI
// toolkit live in a library of their own that is loaded only when the window is asked for, so
// that a start in run mode does not load and relocate the toolkit's libraries.
#pragma once

#include <filesystem>
#include <optional>

#include "error.h"
#include "sealing/config.h"
#include "window/window.h"

namespace tolvane {

// What the window's library offers; showGUI of window/window.h.
struct WindowEntry {
    Status (*Show)(std::optional<Config> config, ApplyFunction apply);
};

// The window's entry, its library loaded from the program folder. Fails when the library cannot
// be loaded; the error names it.
Result<const WindowEntry*> loadWindow(const Result<std::filesystem::path>& programFolder);

}  // namespace tolvane
