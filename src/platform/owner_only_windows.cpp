// Files created with an owner-only access list, given at creation so that no other account can
// open them in between.
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/handle_windows.h"
#include "platform/owner_only_windows.h"

namespace tolvane {

namespace {

struct LocalFreer {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// The access list as SDDL: protected ("P": nothing inherited from the folder), full control ("FA")
// for the user, SYSTEM ("SY") and the Administrators group ("BA"). Empty when the user's SID
// cannot be had.
std::wstring ownerOnlyDescriptorText() {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        return {};
    }
    UniqueHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(rawToken, TokenUser, user.data(), size, &size)) {
        return {};
    }
    wchar_t* rawSid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &rawSid)) {
        return {};
    }
    LocalMemory sid(rawSid);
    return L"D:P(A;;FA;;;" + std::wstring(rawSid) + L")(A;;FA;;;SY)(A;;FA;;;BA)";
}

// errno for what CreateFileW reports, as the C runtime's own open maps it, so that the caller's
// error reads as for any other file.
int errnoFor(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_NETWORK_ACCESS_DENIED:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EINVAL;
    }
}

}  // namespace

int createOwnerOnlyForWriting(const std::filesystem::path& path) {
    const std::wstring text = ownerOnlyDescriptorText();
    PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
    if (text.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                            text.c_str(), SDDL_REVISION_1, &rawDescriptor, nullptr)) {
        // Never a file with the folder's access list instead.
        errno = errnoFor(GetLastError());
        return -1;
    }
    LocalMemory descriptor(rawDescriptor);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), rawDescriptor, FALSE};
    // The sharing of the C runtime's own open; the handle is not inherited.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoFor(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        const int cause = errno;
        CloseHandle(handle);
        DeleteFileW(path.c_str());
        errno = cause;
    }
    return fd;
}

}  // namespace tolvane
