// Files on Windows: descriptors of the C runtime in binary mode that no child inherits, and a
// replacement through MoveFileExW.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/descriptors.h"
#include "platform/files.h"
#include "platform/owner_only_windows.h"

namespace tolvane {

namespace fs = std::filesystem;

std::error_code lastSystemError() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

int openFile(const fs::path& path, int flags, int mode) {
    return _wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}

int openToRead(const fs::path& path) {
    return openFile(path, _O_RDONLY, 0);
}

int openToAppend(const fs::path& path) {
    return openFile(path, _O_WRONLY | _O_APPEND | _O_CREAT, _S_IREAD | _S_IWRITE);
}

int createOwnerOnly(const fs::path& path) {
    return openFile(path, _O_RDWR | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
}

// A file that holds a secret is readable by its owner alone, and the list goes with the file
// when it is renamed over the old one; any other takes its folder's access list.
int createReplacement(const fs::path& temporary, const fs::path&, FileReaders readers) {
    if (readers == FileReaders::ownerOnly) {
        return createOwnerOnlyForWriting(temporary);
    }
    return openFile(temporary, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
}

// Antivirus, the indexer, backup tools and OneDrive open a file for a moment after it changed; a
// replacement that meets such a hold is tried again for about this long, and what is left then is
// reported in Windows' own words (which name the hold: "being used by another process").
constexpr auto heldFileBound = std::chrono::seconds(2);

bool heldByAnother(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
}

Status renameOver(const fs::path& temporary, const fs::path& target) {
    const auto deadline = std::chrono::steady_clock::now() + heldFileBound;
    for (DWORD pause = 10;; pause = std::min<DWORD>(pause * 2, 200)) {
        if (MoveFileExW(temporary.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        const DWORD error = GetLastError();
        if (!heldByAnother(error) || std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(
                fileError("rename", target,
                          std::error_code(static_cast<int>(error), std::system_category())));
        }
        Sleep(pause);
    }
}

long long readSome(int fd, char* buffer, std::size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

long long writeSome(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

int closeFile(int fd) {
    return _close(fd);
}

int syncFile(int fd) {
    return _commit(fd);
}

int seekToStart(int fd) {
    return _lseeki64(fd, 0, SEEK_SET) == 0 ? 0 : -1;
}

}  // namespace tolvane
