// Loads the window's library, found beside the executable through its run path.
#include <dlfcn.h>

#include "window.h"

namespace tolvane {

Result<const WindowEntry*> loadWindow() {
    constexpr const char* library = "libzel-tolvane-window.so";
    // Kept loaded until the process ends: the window is the rest of the run.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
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
