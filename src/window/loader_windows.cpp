// On Windows the window is linked into the executable: a DLL could not reach the applet's own
// functions from there, and the system's window classes cost a run-mode start nothing.
#include "window/loader.h"

namespace tolvane {

Result<const WindowEntry*> loadWindow(const Result<std::filesystem::path>&) {
    static const WindowEntry entry = {&showGUI};
    return &entry;
}

}  // namespace tolvane
