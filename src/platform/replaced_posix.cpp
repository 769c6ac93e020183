// On POSIX a running program's file is replaced in place: no copy is ever renamed aside.
#include "platform/replaced.h"

namespace tolvane {

void removeReplacedPrograms(const std::filesystem::path&) {}

}  // namespace tolvane
