// Files on POSIX systems: descriptors that no child inherits, and a replacement that keeps the
// mode of the file it replaces.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/descriptors.h"
#include "platform/files.h"

namespace tolvane {

namespace fs = std::filesystem;

std::error_code lastSystemError() {
    return std::error_code(errno, std::generic_category());
}

int openFile(const fs::path& path, int flags, int mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openToRead(const fs::path& path) {
    return openFile(path, O_RDONLY, 0);
}

int openToAppend(const fs::path& path) {
    return openFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
}

int createOwnerOnly(const fs::path& path) {
    return openFile(path, O_RDWR | O_CREAT | O_EXCL, 0600);
}

int createReplacement(const fs::path& temporary, const fs::path& target, FileReaders readers) {
    if (readers == FileReaders::ownerOnly) {
        // Created so, so that it is never wider even for a moment; the mask can only narrow it,
        // and the fchmod makes it exactly 0600 whatever the old file's mode was.
        int fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
        }
        return fd;
    }
    // The file may hold a secret under a mode its owner narrowed (0600): the replacement keeps
    // that mode. It is created with it already, so that it is never wider even for a moment or
    // where the exact mode cannot be set afterwards; the creation mask may narrow it further, which
    // the fchmod below undoes.
    int mode = 0666;
    struct stat existing;
    const bool keepMode = ::stat(target.c_str(), &existing) == 0;
    if (keepMode) {
        mode = static_cast<int>(existing.st_mode & 0777);
    }
    int fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd >= 0 && keepMode) {
        ::fchmod(fd, existing.st_mode & 07777);
    }
    return fd;
}

Status renameOver(const fs::path& temporary, const fs::path& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return std::unexpected(fileError("rename", target, errnoCode()));
    }
    const fs::path folderPath = target.parent_path().empty() ? "." : target.parent_path();
    FileDescriptor folder(openFile(folderPath, O_RDONLY | O_DIRECTORY, 0));
    if (!folder.valid() || ::fsync(folder.get()) != 0) {
        return std::unexpected(fileError("fsync", folderPath, errnoCode()));
    }
    return {};
}

long long readSome(int fd, char* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}

long long writeSome(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}

int closeFile(int fd) {
    return ::close(fd);
}

int syncFile(int fd) {
    return ::fsync(fd);
}

int seekToStart(int fd) {
    return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1;
}

Result<std::vector<FolderEntry>> listFolder(const fs::path& folder, std::string_view prefix) {
    int fd = openFile(folder, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) {
        return std::unexpected(fileError("open", folder, errnoCode()));
    }
    DIR* raw = ::fdopendir(fd);
    if (raw == nullptr) {
        std::error_code code = errnoCode();
        ::close(fd);
        return std::unexpected(fileError("open", folder, code));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> stream(raw, ::closedir);
    const uid_t user = ::geteuid();
    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(stream.get());
        if (found == nullptr) {
            if (errno != 0) {
                return std::unexpected(fileError("read", folder, errnoCode()));
            }
            return entries;
        }
        const std::string name = found->d_name;
        if (name == "." || name == ".." || !name.starts_with(prefix)) {
            continue;
        }
        FolderEntry entry;
        entry.Name = name;
        struct stat info;
        if (::fstatat(::dirfd(stream.get()), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone in the meantime
        }
        entry.Type = S_ISREG(info.st_mode)   ? FolderEntry::Kind::file
                     : S_ISDIR(info.st_mode) ? FolderEntry::Kind::folder
                                             : FolderEntry::Kind::other;
        entry.Ours = info.st_uid == user;
        entry.Changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) +
                std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        entries.push_back(std::move(entry));
    }
}

Status removePlainFile(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return std::unexpected(fileError("remove", path, errnoCode()));
    }
    return {};
}

}  // namespace tolvane
