// Loads the window's library from the program folder, by its full path: a run path on the
// executable would make the loader look there first for every library at every start.
#include <dlfcn.h>

#include "platform/files.h"
#include "window/loader.h"

namespace tolvane {

Result<const WindowEntry*> loadWindow(const Result<std::filesystem::path>& programFolder) {
    if (!programFolder) {
        return fail("cannot load the window: ", programFolder.error());
    }
    const std::string library = pathToUtf8(joinPath(*programFolder, "libzel-tolvane-window.so"));
    // Kept loaded until the process ends: the window is the rest of the run.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return fail(std::string("cannot load the window: ") + dlerror());
    }
    void* entry = dlsym(handle, "zelTolvaneWindow");
    if (entry == nullptr) {
        return fail(std::string("cannot load the window: ") + dlerror());
    }
    return static_cast<const WindowEntry*>(entry);
}

}  // namespace tolvane
