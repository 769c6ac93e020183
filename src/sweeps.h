// What a run cut short leaves behind (a kill, a power cut, a window closed during an Apply),
// cleared at every start.
#pragma once

#include "exchange/site.h"

namespace tolvane {

// Removes the applet's own temporary files that have been unchanged for more than an hour, each
// known by its exact name: the sealed file's temporary files beside it ("zel_tolvane.config.
// <digits>.tmp"), theme files written beside their targets anywhere in the theme folder
// ("<name>.<digits>.tmp"), and theme archives in the temporary folder ("theme-<digits>.zip",
// only the user's own). Younger ones may belong to a run under way. Also the copies of the applet
// that an upgrade renamed aside while they ran ("zel-tolvane.exe.<number>.old" in the program
// folder), whatever their age: one whose program still runs cannot be removed yet. What cannot be
// swept is logged and tried again at the next start; nothing here fails the run.
void sweepStaleFiles(const Site& site);

}  // namespace tolvane
