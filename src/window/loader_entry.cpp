// The entry point of the window's library, which the executable looks up by this name.
#include "window/loader.h"

extern "C" {
extern const tolvane::WindowEntry zelTolvaneWindow;
const tolvane::WindowEntry zelTolvaneWindow = {&tolvane::showGUI};
}
