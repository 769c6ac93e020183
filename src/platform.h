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

// Which system the applet is built for, for the few places outside this unit that must differ
// (and for tests whose expectations do): a constant, so that both branches are always compiled.
#ifdef _WIN32
inline constexpr bool isWindows = true;
#else
inline constexpr bool isWindows = false;
#endif

// Whether the HTTPS client must be told to verify servers against the system's own certificate
// store: Windows keeps its roots there rather than in a bundle file that a library finds by
// itself.
inline constexpr bool usesNativeCertificateStore = isWindows;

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
// gets mode 0666 less the creation mask; an existing file keeps its mode. After a replacement,
// the temporary files that earlier ones left when they were cut off ("<name>.<digits>.tmp",
// plain files unchanged for ten minutes) are removed.
FileResult<void> replaceFile(const std::filesystem::path& path, std::string_view data);

// Removes a file.
Status removeFile(const std::filesystem::path& path);

// The arguments after the program's own name, as UTF-8 text (Windows hands them over in UTF-16).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Writes raw bytes to standard output at once (no text-mode translation on Windows).
void writeStandardOutput(std::string_view bytes);

}  // namespace tolvane

// ---- Extraction below a folder, and temporary files ----

#include <functional>
#include <memory>
#include <span>

namespace tolvane {

// How a path is read: which characters separate its parts, and which names the system gives a
// meaning of its own.
enum class PathRules { posix, windows };
inline constexpr PathRules nativePathRules = isWindows ? PathRules::windows : PathRules::posix;

// The parts below `folder` of the path that `folder` joined with `name` names once cleaned: empty
// parts and "." dropped, ".." taking back the part before it, a leading separator rooted at
// `folder`. An error (its text the reason, for the caller to put after the name) when that path
// is neither `folder` nor below it, when `name` holds a NUL, and under the Windows rules also when
// a part holds a colon (a drive or a stream), is a device name (CON, NUL.txt, COM1, ...) or ends
// in a dot or a space (which Windows drops, so the part would name another file), and when `name`
// begins with two separators (a network share "\\server\share" or a device path "\\?\"). Under the
// Windows rules a backslash separates parts too; under the POSIX rules it is an ordinary
// character. No part that comes back is empty, "." or "..".
Result<std::vector<std::string>> partsBelow(std::string_view folder, std::string_view name,
                                            PathRules rules = nativePathRules);

// An open file, closed when it goes. A file that held more than has been written to it is cut
// after what was written when it is closed.
struct OutputFile {
    std::filesystem::path Path;
    int Descriptor = -1;
    std::uint64_t Written = 0;
    std::uint64_t EarlierSize = 0;

    OutputFile() = default;
    OutputFile(std::filesystem::path path, int descriptor);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();
};

// Writes all of `data`; an error names the file.
Status writeToFile(OutputFile& file, std::string_view data);
// Back to the first byte.
Status rewindFile(OutputFile& file);
// Cuts and closes now, so that a late write error shows; the file is closed whatever comes back.
Status closeOutputFile(OutputFile& file);

// A folder that files are written below without ever landing outside it, whatever links it
// holds: every folder on the way to a file is opened without following a symbolic link (or, on
// Windows, a reparse point) and held while the next one is opened, and the file itself is opened
// the same way. The folder itself may be a link; it is opened at first use.
struct OpenFolders;
struct OpenFoldersDeleter {
    void operator()(OpenFolders* folders) const;
};
struct ContainedFolder {
    std::filesystem::path Path;
    std::unique_ptr<OpenFolders, OpenFoldersDeleter> Open;
};

ContainedFolder containedFolder(std::filesystem::path path);

// The folder below `folder` that `parts` names, each missing folder on the way (the contained
// folder itself included) created with mode 0777 less the creation mask.
Status createFoldersBelow(ContainedFolder& folder, std::span<const std::string> parts);

// The file below `folder` that `parts` names, open for reading and writing, holding only what is
// written to it once closed: created with mode 0666 less the creation mask, or, when present,
// overwritten and cut at the close rather than emptied at the open (ext4 writes a file that was
// emptied and refilled to disk as soon as it is closed, which made extracting over an existing
// theme about a third slower than into a fresh folder). Its folders are created first. Refuses a
// symbolic link, anything but a plain file, and a file with other hard links (writing it would
// change a file that may lie outside).
Result<OutputFile> createFileBelow(ContainedFolder& folder, std::span<const std::string> parts);

// The system's folder for temporary files: TMPDIR when set and not empty, else /tmp; on Windows
// the folder GetTempPathW gives.
std::filesystem::path temporaryFolder();

// A file made for one operation: closed and then removed when it goes.
struct TemporaryFile {
    OutputFile File;

    TemporaryFile() = default;
    TemporaryFile(TemporaryFile&& other) noexcept = default;
    TemporaryFile& operator=(TemporaryFile&& other) = delete;
    ~TemporaryFile();
};

// Creates `folder`/`prefix` + decimal digits of a number from `draw` + `suffix`, exclusively and
// readable and writable by the owner only (0600); a name that exists already makes it draw
// again, up to 10000 times.
Result<TemporaryFile> createTemporaryFile(const std::filesystem::path& folder,
                                          std::string_view prefix, std::string_view suffix,
                                          const std::function<std::uint32_t()>& draw);
// The same in the system's temporary folder, with random numbers.
Result<TemporaryFile> createTemporaryFile(std::string_view prefix, std::string_view suffix);

// Creates a folder together with every missing parent; "mkdir path: reason" when it fails.
Status createDirectories(const std::filesystem::path& path);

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
