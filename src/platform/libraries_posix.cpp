// POSIX systems search their own library folders, never the program's: nothing to restrict.
#include "platform/libraries.h"

namespace tolvane {

Status restrictLibrarySearch() {
    return {};
}

}  // namespace tolvane
