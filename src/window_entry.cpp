// The entry point of the window's library, found by name when the library is loaded.
#include "window.h"

extern "C" {
// NOLINTNEXTLINE: looked up by this name.
extern const tolvane::WindowEntry zelTolvaneWindow;
const tolvane::WindowEntry zelTolvaneWindow = {&tolvane::showGUI};
}
