// The Qt window's pieces, for tests that drive it without its event loop.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "sealing/config.h"
#include "window/window.h"

class QWidget;

namespace tolvane {

// The window, built but not shown. It registers the status sink for as long as it lives; the
// Apply button runs `apply` on a worker thread while input to the window waits its turn.
// Needs a QApplication.
std::unique_ptr<QWidget> createWindow(const std::optional<Config>& config, ApplyFunction apply,
                                      std::string_view iconBytes);

}  // namespace tolvane
