// Where the applet's system libraries come from. On Windows the program folder is writable by
// its users and comes first in the system's default search for a DLL: every DLL the applet loads
// after start-up, and every DLL those load in turn, is taken from System32 instead.
#pragma once

#include "error.h"

namespace tolvane {

// Makes System32 the only folder searched for a DLL named without a path, for the rest of the
// process (SetDefaultDllDirectories). Call it first thing in main, before anything loads a
// library: the DLLs that the exe delays (cmake/DelayImports.cmake), libcurl's, Schannel's and
// COM's all load through it. Elsewhere nothing to do.
Status restrictLibrarySearch();

}  // namespace tolvane
