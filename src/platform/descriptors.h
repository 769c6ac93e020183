// File descriptors as each system's C runtime has them, beneath the files and extraction units.
// Only the platform's own files include this; each system's part is in files_*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "error.h"
#include "platform/files.h"

namespace tolvane {

// errno as an error code: the C runtime's descriptor calls report through it on both systems.
std::error_code errnoCode();

// Opens with the system's own `flags`, adding what keeps the descriptor from any child we start
// (and, on Windows, binary mode); -1 with errno set when it fails.
int openFile(const std::filesystem::path& path, int flags, int mode);
// For reading only.
int openToRead(const std::filesystem::path& path);
// For appending, created with mode 0644 when missing.
int openToAppend(const std::filesystem::path& path);
// Created here and now (an existing file fails with EEXIST), for reading and writing by its
// owner only (0600).
int createOwnerOnly(const std::filesystem::path& path);
// The temporary file of a replacement of `target`, created here and now for writing: for
// FileReaders::asBefore with the mode of `target` when it exists, else 0666 less the creation
// mask; for ownerOnly with 0600, on Windows with an access list for its owner, SYSTEM and the
// Administrators alone (owner_only_windows.h).
int createReplacement(const std::filesystem::path& temporary, const std::filesystem::path& target,
                      FileReaders readers);
// Renames `temporary` over `target` and makes the rename itself durable: on POSIX the folder is
// flushed, and a folder that cannot be flushed fails it ("fsync FOLDER: reason"), since the new
// name may then not survive a power cut; on Windows the move is written through. A failed rename
// is "rename TARGET: reason".
Status renameOver(const std::filesystem::path& temporary, const std::filesystem::path& target);

long long readSome(int fd, char* buffer, std::size_t size);
long long writeSome(int fd, const char* data, std::size_t size);
int closeFile(int fd);
int syncFile(int fd);
// Back to the first byte; 0 when done.
int seekToStart(int fd);

// Writes all of `data`, again after an interruption; the error when it cannot.
std::error_code writeAll(int fd, std::string_view data);

// Closes the descriptor on every way out; a failure to close is not reported.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            closeFile(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and tells whether that worked (a deferred write error can show here).
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return closeFile(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace tolvane
