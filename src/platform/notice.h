// Telling the user that the applet could not do what it was started for, where they will see it:
// a program started from a shortcut has no console to read.
#pragma once

#include <string_view>

namespace tolvane {

// Writes `message` on standard error and, on Windows, shows it in a message box titled `title`
// as well (when the desktop is one a person sees), returning once it has been dismissed.
void showFailureNotice(std::string_view title, std::string_view message);

}  // namespace tolvane
