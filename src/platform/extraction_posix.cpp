// Extraction below a folder on POSIX systems: each folder on the way opened with O_NOFOLLOW
// relative to the one before it, the last one kept open for the next file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "platform/descriptors.h"
#include "platform/environment.h"
#include "platform/extraction.h"
#include "platform/extraction_internal.h"
#include "platform/files.h"

namespace tolvane {

namespace fs = std::filesystem;

// The contained folder and the folder the last file went into, kept open because an archive's
// files mostly come folder by folder.
struct OpenFolders {
    int Root = -1;
    std::vector<std::string> LastParts;
    int Last = -1;
};

void OpenFoldersDeleter::operator()(OpenFolders* folders) const {
    if (folders->Last >= 0) {
        ::close(folders->Last);
    }
    if (folders->Root >= 0) {
        ::close(folders->Root);
    }
    delete folders;
}

namespace {

// Opens the folder `name` inside the folder `at` without following a symbolic link, making it
// first when it is missing and `create` says so. -1 with errno set when that fails.
int openFolderAt(int at, const std::string& name, bool create) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd;
        do {
            fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != ENOENT || !create) {
            return fd;
        }
        // Another process may make it in between: EEXIST then only means "open it".
        if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

Status openRoot(ContainedFolder& folder) {
    if (folder.Open->Root >= 0) {
        return {};
    }
    std::error_code ignored;
    fs::create_directories(folder.Path, ignored);
    int fd = openFile(folder.Path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) {
        return std::unexpected(fileError("open", folder.Path, errnoCode()));
    }
    folder.Open->Root = fd;
    return {};
}

// The folder `parts` names below the root, walked to one part at a time from the root or from
// the last folder when that lies on the way. The descriptor stays the contained folder's.
Result<int> openFolderBelow(ContainedFolder& folder, std::span<const std::string> parts,
                            bool create) {
    if (Status root = openRoot(folder); !root) {
        return std::unexpected(root.error());
    }
    OpenFolders& open = *folder.Open;
    if (parts.empty()) {
        return open.Root;
    }
    std::size_t done = 0;
    int at = open.Root;
    if (open.Last >= 0 && open.LastParts.size() <= parts.size() &&
        std::equal(open.LastParts.begin(), open.LastParts.end(), parts.begin())) {
        done = open.LastParts.size();
        at = open.Last;
    }
    if (done == parts.size()) {
        return at;
    }
    int owned = -1;  // the folder opened last in this walk
    for (std::size_t i = done; i < parts.size(); ++i) {
        int next = openFolderAt(at, parts[i], create);
        std::error_code code = errnoCode();
        // Linux answers a link met with O_DIRECTORY as "not a directory"; say what it is.
        struct stat info;
        if (next < 0 && code == std::errc::not_a_directory &&
            ::fstatat(at, parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
            code = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        }
        if (owned >= 0) {
            ::close(owned);
        }
        if (next < 0) {
            return std::unexpected(openError(pathBelow(folder.Path, parts.first(i + 1)), code));
        }
        owned = next;
        at = next;
    }
    if (open.Last >= 0) {
        ::close(open.Last);
    }
    open.Last = owned;
    open.LastParts.assign(parts.begin(), parts.end());
    return open.Last;
}

}  // namespace

ContainedFolder containedFolder(fs::path path) {
    return ContainedFolder{std::move(path),
                           std::unique_ptr<OpenFolders, OpenFoldersDeleter>(new OpenFolders)};
}

Status createFoldersBelow(ContainedFolder& folder, std::span<const std::string> parts) {
    Result<int> at = openFolderBelow(folder, parts, true);
    if (!at) {
        return std::unexpected(at.error());
    }
    return {};
}

Result<OutputFile> createFileBelow(ContainedFolder& folder, std::span<const std::string> parts) {
    const fs::path target = pathBelow(folder.Path, parts);
    if (parts.empty()) {
        return std::unexpected(
            fileError("open", target, std::make_error_code(std::errc::is_a_directory)));
    }
    Result<int> at = openFolderBelow(folder, parts.first(parts.size() - 1), true);
    if (!at) {
        return std::unexpected(at.error());
    }
    const std::string& name = parts.back();
    // What is there now must be a plain file (or nothing), looked at without opening it: never a
    // link, a folder or a device, and never a file with other hard links.
    struct stat info;
    if (::fstatat(*at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) {
            return std::unexpected(
                openError(target, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
        }
        if (S_ISDIR(info.st_mode)) {
            return std::unexpected(
                fileError("open", target, std::make_error_code(std::errc::is_a_directory)));
        }
        if (!S_ISREG(info.st_mode)) {
            return std::unexpected(plainFileError(target, "not a plain file"));
        }
        if (info.st_nlink > 1) {
            return std::unexpected(plainFileError(target, "the file has other hard links"));
        }
    } else if (errno != ENOENT) {
        return std::unexpected(fileError("stat", target, errnoCode()));
    }

    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        const std::string beside = besideName(name, random());
        int fd;
        do {
            fd = ::openat(*at, beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) {
                continue;
            }
            return std::unexpected(openError(target.parent_path() / beside, errnoCode()));
        }
        OutputFile file(target, fd);
        file.WrittenBeside = target.parent_path() / beside;
        file.Parts.assign(parts.begin(), parts.end());
        return file;
    }
}

// One flush of the whole file system by putStagedFiles serves every staged file.
const bool flushEachStagedFile = false;

Status putStagedFiles(ContainedFolder& folder, StagedFiles& staged) {
    if (staged.Files.empty()) {
        return {};
    }
    if (Status root = openRoot(folder); !root) {
        return root;
    }
    // Every staged file reaches the disk before any name changes: renamed first, a power cut
    // could leave a new name over data that never got there.
    if (::syncfs(folder.Open->Root) != 0) {
        return std::unexpected(fileError("syncfs", folder.Path, errnoCode()));
    }
    std::set<std::vector<std::string>> folders;
    for (StagedFile& file : staged.Files) {
        const std::span<const std::string> parts(file.Parts);
        const std::span<const std::string> parent = parts.first(parts.size() - 1);
        // Opened again without following a link, and renamed within it.
        Result<int> at = openFolderBelow(folder, parent, false);
        if (!at) {
            return std::unexpected(at.error());
        }
        const std::string beside = pathToUtf8(file.Beside.filename());
        if (::renameat(*at, beside.c_str(), *at, parts.back().c_str()) != 0) {
            return std::unexpected(fileError("rename", file.Target, errnoCode()));
        }
        file.Beside.clear();
        folders.emplace(parent.begin(), parent.end());
    }
    // The renames themselves made durable, folder by folder.
    for (const std::vector<std::string>& parent : folders) {
        Result<int> at = openFolderBelow(folder, parent, false);
        if (!at) {
            return std::unexpected(at.error());
        }
        if (::fsync(*at) != 0) {
            return std::unexpected(fileError("fsync", pathBelow(folder.Path, parent), errnoCode()));
        }
    }
    return {};
}

fs::path temporaryFolder() {
    std::optional<std::string> folder = getEnvironmentVariable("TMPDIR");
    return folder && !folder->empty() ? fs::path(*folder) : fs::path("/tmp");
}

}  // namespace tolvane
