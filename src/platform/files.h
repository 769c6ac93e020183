// Files: paths as UTF-8 text, the applet's file errors, and reading, appending and the atomic
// replacement of a whole file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "error.h"

namespace tolvane {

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

// The name of a file written beside `target` in its folder, "<target>.<number>.tmp", until it is
// whole and renamed over `target`; and whether `name` is one of those, with 1 to 10 decimal
// digits (an empty `target`: beside any file).
std::string besideName(std::string_view target, std::uint32_t number);
bool isBesideName(std::string_view name, std::string_view target = {});

// Who may read a replaced file. On POSIX: whoever could before (a new file: mode 0666 less the
// creation mask), or its owner alone (0600, whatever the file's mode was), for a file that holds
// a secret. On Windows a file for ownerOnly gets an access list of its own that only its owner,
// SYSTEM and the Administrators are on (nothing inherited from the folder), which the rename
// keeps; any other takes its folder's access list.
enum class FileReaders { asBefore, ownerOnly };

// Replaces the file's content through a temporary file in the same folder that is flushed to
// disk and renamed over it, so that a crash or a full disk never leaves a torn file. The mode
// follows `readers`. The temporary file is named by besideName. After a replacement, the
// temporary files that earlier ones left when they were cut off (plain files unchanged for ten
// minutes) are removed.
FileResult<void> replaceFile(const std::filesystem::path& path, std::string_view data,
                             FileReaders readers = FileReaders::asBefore);

// Removes a file.
Status removeFile(const std::filesystem::path& path);

// Renames `from` over `to`, which it replaces, and makes the rename durable; "rename TO: reason".
Status renameFile(const std::filesystem::path& from, const std::filesystem::path& to);

// One entry of a folder, as listFolder sees it: links are never followed.
struct FolderEntry {
    enum class Kind { file, folder, other };  // other: a link, a device, a pipe
    std::string Name;                         // UTF-8
    Kind Type = Kind::other;
    bool Ours = true;  // owned by the user the applet runs as (on Windows: always)
    std::chrono::system_clock::time_point Changed;
};

// The entries of `folder` whose names begin with `prefix` (all with an empty one; on Windows
// also some whose names begin so in another case), without "." and "..": "open FOLDER: reason"
// when it cannot be read. A prefix spares looking at the rest of a crowded folder.
// These and removePlainFile work in folders past Windows' old 260-character limit, where the
// standard library's folder walk on Windows silently finds nothing.
Result<std::vector<FolderEntry>> listFolder(const std::filesystem::path& folder,
                                            std::string_view prefix = {});
// Removes a plain file: "remove PATH: reason".
Status removePlainFile(const std::filesystem::path& path);

// What removeStaleFiles removed, and what it could not list or remove.
struct Sweep {
    std::vector<std::filesystem::path> Removed;
    std::vector<Error> Failures;
};

// Removes the plain files of ours in `folder` whose name begins with `prefix` and `matches`, and
// that have been unchanged for longer than `age` (one with a time ahead of now is not); with
// `below` (and no prefix), in the folders below it too, links never followed. A missing folder
// is nothing to sweep.
Sweep removeStaleFiles(const std::filesystem::path& folder, std::string_view prefix,
                       const std::function<bool(std::string_view name)>& matches,
                       std::chrono::seconds age, bool below);

// Creates a folder together with every missing parent; "mkdir path: reason" when it fails.
Status createDirectories(const std::filesystem::path& path);

}  // namespace tolvane
