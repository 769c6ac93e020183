// What the portable part of the extraction unit shares with each system's part
// (extraction_posix.cpp, extraction_windows.cpp); nothing else includes it.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "error.h"

namespace tolvane {

// An open error that says so when the operating system refused to follow a symbolic link.
Error openError(const std::filesystem::path& path, std::error_code code);

// "open PATH: reason", for a file that is there but may not be written.
Error plainFileError(const std::filesystem::path& path, std::string_view reason);

// `folder` with each of `parts` appended.
std::filesystem::path pathBelow(const std::filesystem::path& folder,
                                std::span<const std::string> parts);

// Whether stageOutputFile flushes each file before it closes it, or putStagedFiles flushes them
// all at once (each system's part says why).
extern const bool flushEachStagedFile;

}  // namespace tolvane
