// Writing files below a folder without ever landing outside it (extraction), and temporary
// files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "platform/system.h"

namespace tolvane {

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

// Windows: whether a file or folder that carries the reparse tag `tag` is refused on the way to a
// file. Only name surrogates are (symbolic links, junctions, mount points: the tag's name-surrogate
// bit, IsReparseTagNameSurrogate), which would lead elsewhere; the other reparse points are the
// file itself stored another way (OneDrive placeholders, deduplicated, compressed or tiered files).
bool isRefusedReparseTag(std::uint32_t tag);

// An open file, closed when it goes.
struct OutputFile {
    std::filesystem::path Path;
    int Descriptor = -1;
    // When set, the file is written here, beside `Path` in the same folder, and renamed over
    // `Path` only once whole and flushed (closeOutputFile, or stageOutputFile and
    // putStagedFiles), so that `Path` holds its old content or the whole new one and never a
    // torn or empty file; one that goes before that is removed.
    std::filesystem::path WrittenBeside;
    // The parts of `Path` below the contained folder it was made in (createFileBelow).
    std::vector<std::string> Parts;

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
// Closes now, so that a late write error shows. A file written beside is flushed first and then
// renamed over its target, the rename made durable (renameOver); a failure at any step removes
// it and leaves the target as it was. The file is closed whatever comes back.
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

// The file below `folder` that `parts` names, open for reading and writing: written beside it
// under "<name>.<digits>.tmp" (isBesideName) in its folder and put in place only when whole
// (OutputFile::WrittenBeside), so that a kill, a full disk, a power cut or a closed window never
// leaves a torn file that the softphone shows, and a failure never cuts the old one. The new file
// gets mode 0666 less the creation mask. Its folders are created first, each as
// createFoldersBelow does. Refuses a symbolic link (on Windows any reparse point that is a link;
// one that is not, a OneDrive placeholder or a deduplicated file, is replaced like any file), a
// folder, anything else but a plain file, and a file with other hard links, which the applet
// leaves alone.
Result<OutputFile> createFileBelow(ContainedFolder& folder, std::span<const std::string> parts);

// Files written beside their targets and closed, waiting to be renamed over them together, so
// that a failure anywhere before leaves every target as it was. Those that go without being put
// in place are removed.
struct StagedFile {
    std::vector<std::string> Parts;  // the target below the contained folder
    std::filesystem::path Target;
    std::filesystem::path Beside;  // empty once renamed over the target
};
struct StagedFiles {
    std::vector<StagedFile> Files;

    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    ~StagedFiles();
};

// Closes a file that createFileBelow made and adds it to `staged`, its target untouched; on
// Windows it is flushed first. A failure removes it.
Status stageOutputFile(OutputFile& file, StagedFiles& staged);

// Makes the staged files durable, renames each over its target in the order staged, and then
// makes the renames durable: on POSIX one flush of the file system before the renames (one
// journal commit, where a flush per file would cost one each) and a flush of each folder after
// them; on Windows each file was flushed when staged and each rename is written through. A
// failure stops it: the files renamed so far stay in place (each whole), the rest are removed.
Status putStagedFiles(ContainedFolder& folder, StagedFiles& staged);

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

}  // namespace tolvane
