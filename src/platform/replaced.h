// The copies of the applet that an upgrade renamed aside while they ran: removed at the next start.
#pragma once

#include <filesystem>

namespace tolvane {

// What the setup renames a running zel-tolvane.exe to before it puts the new one in place
// ("zel-tolvane.exe.<number>.old" in the same folder): Windows lets a running program's file be
// renamed, never replaced or removed.
inline constexpr const char* replacedProgramPattern = "zel-tolvane.exe.*.old";

// Removes the renamed copies in `folder` whose programs have ended; one that still runs (run mode
// of the older version, waiting for the softphone) stays for a later start. Nothing to do where
// a running program's file can be replaced in place (POSIX).
void removeReplacedPrograms(const std::filesystem::path& folder);

}  // namespace tolvane
