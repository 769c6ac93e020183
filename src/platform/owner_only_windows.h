// Files that only their owner may open on Windows, as a sealed secret is kept: the counterpart of
// a file mode of 0600, in an access list.
#pragma once

#include <filesystem>

namespace tolvane {

// Creates `path` here and now for writing (an existing file fails with EEXIST) with an access list
// of its own: full control for the user who runs the applet, SYSTEM and the Administrators group,
// and for no one else, nothing inherited from the folder. The file is never open to anyone else,
// not even for a moment, and a rename on the same volume keeps the list. A C runtime descriptor
// in binary mode that no child inherits; -1 with errno set when it fails.
int createOwnerOnlyForWriting(const std::filesystem::path& path);

}  // namespace tolvane
