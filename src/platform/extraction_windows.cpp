// Extraction below a folder on Windows: each folder on the way opened without following a
// reparse point and held, unshared for deletion, while the file is opened.
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>

#include <cstdint>
#include <random>
#include <utility>

#include "platform/descriptors.h"
#include "platform/extraction.h"
#include "platform/extraction_internal.h"
#include "platform/files.h"
#include "platform/handle_windows.h"

namespace tolvane {

namespace fs = std::filesystem;

// Windows holds no folder open between files: each file's folders are opened and held while
// the file is opened.
struct OpenFolders {};

void OpenFoldersDeleter::operator()(OpenFolders* folders) const {
    delete folders;
}

namespace {

// What the handle of a file or folder opened without following a reparse point names: an error
// when that cannot be had, or when the handle is a link (symbolic link, junction, mount point),
// which is never followed. Other reparse points are the file itself, stored another way.
Result<BY_HANDLE_FILE_INFORMATION> linkFreeInformation(HANDLE handle, const fs::path& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        return std::unexpected(fileError("stat", path, lastSystemError()));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) {
            return std::unexpected(fileError("stat", path, lastSystemError()));
        }
        if (isRefusedReparseTag(tag.ReparseTag)) {
            return std::unexpected(
                openError(path, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
        }
    }
    return info;
}

bool isDirectory(const BY_HANDLE_FILE_INFORMATION& info) {
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opens a folder without following a reparse point (symbolic link, junction, mount point), and
// without sharing delete access, so that nobody can rename it or put a link in its place while
// the handle is held.
Result<UniqueHandle> openFolderHeld(const fs::path& path, bool create) {
    if (create) {
        CreateDirectoryW(path.c_str(), nullptr);  // an existing one is fine; the open tells
    }
    HANDLE raw = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        return std::unexpected(fileError("open", path, lastSystemError()));
    }
    UniqueHandle handle(raw);
    Result<BY_HANDLE_FILE_INFORMATION> info = linkFreeInformation(raw, path);
    if (!info) {
        return std::unexpected(info.error());
    }
    if (!isDirectory(*info)) {
        return std::unexpected(
            fileError("open", path, std::make_error_code(std::errc::not_a_directory)));
    }
    return handle;
}

// Opens every folder of `parts` below the root in turn, each held until the caller is done.
Result<std::vector<UniqueHandle>> openFoldersHeld(const ContainedFolder& folder,
                                                  std::span<const std::string> parts) {
    std::error_code ignored;
    fs::create_directories(folder.Path, ignored);
    std::vector<UniqueHandle> held;
    fs::path path = folder.Path;
    for (const std::string& part : parts) {
        path /= pathFromUtf8(part);
        Result<UniqueHandle> handle = openFolderHeld(path, true);
        if (!handle) {
            return std::unexpected(handle.error());
        }
        held.push_back(std::move(*handle));
    }
    return held;
}

}  // namespace

ContainedFolder containedFolder(fs::path path) {
    return ContainedFolder{std::move(path),
                           std::unique_ptr<OpenFolders, OpenFoldersDeleter>(new OpenFolders)};
}

Status createFoldersBelow(ContainedFolder& folder, std::span<const std::string> parts) {
    Result<std::vector<UniqueHandle>> held = openFoldersHeld(folder, parts);
    if (!held) {
        return std::unexpected(held.error());
    }
    return {};
}

Result<OutputFile> createFileBelow(ContainedFolder& folder, std::span<const std::string> parts) {
    const fs::path target = pathBelow(folder.Path, parts);
    if (parts.empty()) {
        return std::unexpected(
            fileError("open", target, std::make_error_code(std::errc::is_a_directory)));
    }
    Result<std::vector<UniqueHandle>> held = openFoldersHeld(folder, parts.first(parts.size() - 1));
    if (!held) {
        return std::unexpected(held.error());
    }
    // What is there now must be a plain file (or nothing): never a link, a folder or a device,
    // and never a file with other hard links, which the applet leaves alone.
    HANDLE existingRaw =
        CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (existingRaw != INVALID_HANDLE_VALUE) {
        UniqueHandle existing(existingRaw);
        Result<BY_HANDLE_FILE_INFORMATION> info = linkFreeInformation(existingRaw, target);
        if (!info) {
            return std::unexpected(info.error());
        }
        if (isDirectory(*info) || GetFileType(existingRaw) != FILE_TYPE_DISK) {
            return std::unexpected(plainFileError(target, "not a plain file"));
        }
        if (info->nNumberOfLinks > 1) {
            return std::unexpected(plainFileError(target, "the file has other hard links"));
        }
    } else if (DWORD error = GetLastError();
               error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        return std::unexpected(fileError("open", target, lastSystemError()));
    }

    // Written beside, under a name of its own, and renamed over the target once whole.
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        const fs::path beside =
            target.parent_path() / pathFromUtf8(besideName(parts.back(), random()));
        HANDLE raw =
            CreateFileW(beside.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (raw == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100) {
                continue;
            }
            return std::unexpected(fileError("open", beside, lastSystemError()));
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(raw), _O_BINARY);
        if (fd < 0) {
            CloseHandle(raw);
            DeleteFileW(beside.c_str());
            return std::unexpected(fileError("open", beside, errnoCode()));
        }
        OutputFile file(target, fd);
        file.WrittenBeside = beside;
        file.Parts.assign(parts.begin(), parts.end());
        return file;
    }
}

// Windows has no flush of a whole volume that a user may ask for: each file is flushed
// (FlushFileBuffers) when it is staged. Renamed without it, a power cut could leave the new name
// over data that never reached the disk.
const bool flushEachStagedFile = true;

Status putStagedFiles(ContainedFolder& folder, StagedFiles& staged) {
    for (StagedFile& file : staged.Files) {
        const std::span<const std::string> parts(file.Parts);
        // Its folders held against a link put in their place while the file is renamed.
        Result<std::vector<UniqueHandle>> held =
            openFoldersHeld(folder, parts.first(parts.size() - 1));
        if (!held) {
            return std::unexpected(held.error());
        }
        // A file held for a moment (antivirus, the indexer, OneDrive) is waited for; the move is
        // written through.
        if (Status renamed = renameOver(file.Beside, file.Target); !renamed) {
            return renamed;
        }
        file.Beside.clear();
    }
    return {};
}

fs::path temporaryFolder() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length > buffer.size()) {
        buffer.resize(length);
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    buffer.resize(length <= buffer.size() ? length : 0);
    return fs::path(buffer);
}

}  // namespace tolvane
