// The DLL search of the process restricted to System32.
#include <windows.h>

#include "platform/files.h"
#include "platform/libraries.h"

namespace tolvane {

Status restrictLibrarySearch() {
    // Every later LoadLibrary without a path, the loads of delayed imports and of COM servers
    // among them, and the DLLs each of those imports, search System32 alone: never the program
    // folder, the working folder or PATH.
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return fail("could not restrict the DLL search to System32: " +
                    systemErrorText(lastSystemError()));
    }
    // Schannel loads crypt32 by name when it first checks a certificate, and Wine's Schannel
    // does so past the search order set above (Windows' keeps to it). Loaded here from System32
    // first, the one in memory is what every later load by that name finds. Every HTTPS request
    // loads it anyway.
    if (LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) == nullptr) {
        return fail("could not load crypt32.dll from System32: " +
                    systemErrorText(lastSystemError()));
    }
    return {};
}

}  // namespace tolvane
