// Programs: the running one's own file and folder, and starting another and waiting for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "error.h"

namespace tolvane {

// The program folder: the folder of the running executable, symbolic links resolved. The name
// is the one the rest of the applet knows it by; what it gives is the folder, not the file.
Result<std::filesystem::path> getExecutablePath();

// Full path of the running executable.
Result<std::filesystem::path> executableFile();

// How a program's end is told when its exit code is not 0: "exit status " and the code, in
// decimal below 65536 and as "0x" and lower-case hexadecimal digits above (Windows status codes
// such as 0xc0000005 read best that way).
std::string exitStatusText(std::uint32_t code);

// Why executeFile failed, and whether the program got as far as running: a program that could not
// be started at all is a failure its caller may have to show, one that ran and failed is its own.
struct ProgramError {
    bool started;
    Error error;
};
using ProgramResult = std::expected<void, ProgramError>;

// Starts the program at `filePath` with `args` (after its own name), the working directory
// `workingDir`, standard input from the null device, our standard output and error, and our
// environment; nothing else of ours is inherited. Waits until it has ended. An error when it
// cannot be started ("start PATH: reason", not started), when it ends with a code other than 0
// (exitStatusText), or when a signal ends it ("terminated by signal N (name)", POSIX only).
ProgramResult executeFile(const std::filesystem::path& filePath,
                          const std::filesystem::path& workingDir,
                          const std::vector<std::string>& args);

}  // namespace tolvane
