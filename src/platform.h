// Everything that differs between Windows and POSIX lives behind these functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "error.h"
#include "report.h"

namespace tolvane {

// The program folder: the folder of the running executable, symbolic links resolved.
Result<std::filesystem::path> getExecutablePath();

// Full path of the running executable.
Result<std::filesystem::path> executableFile();

// An environment variable as UTF-8 text; absent when unset.
std::optional<std::string> getEnvironmentVariable(const char* name);

// Paths are UTF-8 text everywhere in the applet; these convert at the edge.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

// Joins with one separator and cleans the result, so that a part beginning with a separator
// still lands under `folder`.
std::filesystem::path joinPath(const std::filesystem::path& folder, std::string_view name);

struct FileInfo {
    bool isDirectory = false;
    std::uintmax_t size = 0;
};

// File information without opening the file; an error when it cannot be had (missing, no access).
Result<FileInfo> fileInfo(const std::filesystem::path& path);

LocalTime localTimeNow();

// The text of an operating-system error, lower case first letter ("permission denied").
std::string systemErrorText(std::error_code code);
std::error_code lastSystemError();

// "operation path: reason", the form every file error of the applet takes.
Error fileError(std::string_view operation, const std::filesystem::path& path,
                std::error_code code);

// File operations tell apart the step that failed, because callers report each differently.
enum class FileStep { open, read, write, replace };
struct FileError {
    FileStep step;
    Error error;
};
template <typename T>
using FileResult = std::expected<T, FileError>;

// Appends `data` to a file opened for this one write and closed again; creates it with mode 0644.
FileResult<void> appendToFile(const std::filesystem::path& path, std::string_view data);

// The whole content of a file, opened for reading only.
FileResult<std::string> readWholeFile(const std::filesystem::path& path);

// Replaces the file's content through a temporary file in the same folder that is flushed to
// disk and renamed over it, so that a crash or a full disk never leaves a torn file. A new file
// gets mode 0666 less the creation mask; an existing file keeps its mode.
FileResult<void> replaceFile(const std::filesystem::path& path, std::string_view data);

// Removes a file.
Status removeFile(const std::filesystem::path& path);

// The arguments after the program's own name, as UTF-8 text (Windows hands them over in UTF-16).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Writes raw bytes to standard output at once (no text-mode translation on Windows).
void writeStandardOutput(std::string_view bytes);

}  // namespace tolvane

// ---- Starting another program ----

namespace tolvane {

// How a program's end is told when its exit code is not 0: "exit status " and the code, in
// decimal below 65536 and as "0x" and lower-case hexadecimal digits above (Windows status codes
// such as 0xc0000005 read best that way).
std::string exitStatusText(std::uint32_t code);

// Starts the program at `filePath` with `args` (after its own name), the working directory
// `workingDir`, standard input from the null device, our standard output and error, and our
// environment; nothing else of ours is inherited. Waits until it has ended. An error when it
// cannot be started ("start PATH: reason"), when it ends with a code other than 0
// (exitStatusText), or when a signal ends it ("terminated by signal N (name)", POSIX only).
Status executeFile(const std::filesystem::path& filePath, const std::filesystem::path& workingDir,
                   const std::vector<std::string>& args);

}  // namespace tolvane
