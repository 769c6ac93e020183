// The configuration window: three entries, the Apply button and the status line.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "error.h"

class QWidget;

namespace tolvane {

// What the Apply button runs with the entered record; the applet's own is applyConfigChanges.
using ApplyFunction = std::function<Status(Config)>;

// Shows the window, prefilled from `config` when one was loaded, and returns once it has been
// closed. Closing it during an Apply ends the process at once. Fails, before any window shows,
// only when the icon cannot be read; the error names the path.
Status showGUI(std::optional<Config> config, ApplyFunction apply);

// The pieces of showGUI, for tests that drive the window without its event loop.

// The whole icon file "assets/zel-app-icon-256.png" in the working directory.
Result<std::string> readAppIcon();

// The window, built but not shown. It registers the status sink for as long as it lives; the
// Apply button runs `apply` on a worker thread while input to the window waits its turn.
// Needs a QApplication.
std::unique_ptr<QWidget> createWindow(const std::optional<Config>& config, ApplyFunction apply,
                                      std::string_view iconBytes);

// One row of the form: a gap of 67, the label in a column `labelWidth` - 67 wide, the input
// `inputWidth` wide.
QWidget* createFormRow(const std::string& labelText, QWidget* inputWidget, float labelWidth,
                       float inputWidth);

// A transparent filler 1 wide and `height` high.
QWidget* createVerticalSpacer(float height);

}  // namespace tolvane
