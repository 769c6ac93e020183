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
#include <string>
#include <vector>

#include "platform/descriptors.h"
#include "platform/files.h"
#include "platform/owner_only_windows.h"
#include "platform/utf16_windows.h"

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

namespace {

// The form of a path that Windows' own calls take at any length ("\\?\C:\..." or
// "\\?\UNC\server\share\..."): absolute, cleaned, with backslashes only. The applet's
// manifest declares long paths, but Windows honours that only where a machine setting allows it.
std::wstring longPathForm(const fs::path& path) {
    std::error_code ignored;
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ignored);
    std::wstring text = absolute.lexically_normal().make_preferred().native();
    if (text.starts_with(L"\\\\?\\")) {
        return text;
    }
    if (text.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + text.substr(2);
    }
    return L"\\\\?\\" + text;
}

std::chrono::system_clock::time_point timeOf(const FILETIME& time) {
    // 100-nanosecond ticks since 1601, of which these lie before 1970.
    constexpr unsigned long long ticksBefore1970 = 116444736000000000ULL;
    const unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const long long since1970 =
        static_cast<long long>(ticks) - static_cast<long long>(ticksBefore1970);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(since1970 * 100)));
}

}  // namespace

Result<std::vector<FolderEntry>> listFolder(const fs::path& folder, std::string_view prefix) {
    std::wstring pattern = longPathForm(folder);
    if (!pattern.ends_with(L'\\')) {
        pattern += L'\\';
    }
    // The prefixes the applet asks for hold no wildcard.
    pattern += utf16FromUtf8(prefix);
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        return std::unexpected(fileError("open", folder, lastSystemError()));
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        FolderEntry entry;
        entry.Name = utf8FromUtf16(name);
        const DWORD attributes = found.dwFileAttributes;
        // A reparse point (a link, a junction, a OneDrive placeholder) is never swept or entered.
        entry.Type = (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0
                         ? FolderEntry::Kind::other
                     : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FolderEntry::Kind::folder
                                                                    : FolderEntry::Kind::file;
        entry.Changed = timeOf(found.ftLastWriteTime);
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        return std::unexpected(fileError(
            "read", folder, std::error_code(static_cast<int>(error), std::system_category())));
    }
    return entries;
}

Status removePlainFile(const fs::path& path) {
    if (!DeleteFileW(longPathForm(path).c_str())) {
        return std::unexpected(fileError("remove", path, lastSystemError()));
    }
    return {};
}

}  // namespace tolvane
