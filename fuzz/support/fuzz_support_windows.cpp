// The fuzz targets' helpers on Windows: the NUL device, a scratch folder with an access list of
// its own in the temporary folder, the process environment and the handles it holds.
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/extraction.h"
#include "platform/files.h"

namespace tolvane::fuzz {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s failed: error %lu\n", what, GetLastError());
    std::abort();
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// Full control for the user who runs the program, handed down to everything inside, and nothing
// inherited from the temporary folder: the counterpart of mkdtemp's mode 0700.
std::unique_ptr<void, LocalFreer> ownerOnlyDescriptor() {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        fail("OpenProcessToken");
    }
    std::unique_ptr<void, HandleCloser> token(rawToken);
    DWORD size = 0;
    GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (!GetTokenInformation(rawToken, TokenUser, user.data(), size, &size)) {
        fail("GetTokenInformation");
    }
    LPWSTR rawSid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &rawSid)) {
        fail("ConvertSidToStringSidW");
    }
    std::unique_ptr<wchar_t, LocalFreer> sid(rawSid);
    const std::wstring text = L"D:P(A;OICI;FA;;;" + std::wstring(sid.get()) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        fail("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    }
    return std::unique_ptr<void, LocalFreer>(descriptor);
}

}  // namespace

void silenceStandardOutput() {
    // The C runtime's descriptor 1, and with it (in a console program) the process's standard
    // output handle, which the applet's writes go through.
    int null = _open("NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (null >= 0) {
        _dup2(null, _fileno(stdout));
        _close(null);
    }
}

fs::path makeScratchRoot() {
    std::unique_ptr<void, LocalFreer> descriptor = ownerOnlyDescriptor();
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
    std::random_device seed;
    const fs::path parent = temporaryFolder();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = parent / ("tolvane-fuzz-" + std::to_string(seed()));
        // Made here or not at all: an existing folder of that name makes it draw again.
        if (CreateDirectoryW(folder.c_str(), &attributes)) {
            return folder;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            fail("CreateDirectoryW");
        }
    }
    fail("CreateDirectoryW");
}

void setEnvironmentVariable(const char* name, std::string_view value) {
    // The process environment itself, which the applet reads with GetEnvironmentVariableW.
    if (!SetEnvironmentVariableW(pathFromUtf8(name).c_str(), pathFromUtf8(value).c_str())) {
        fail("SetEnvironmentVariableW");
    }
}

// The process's entries in the system's list of open handles. GetProcessHandleCount would be the
// plain way, but Wine 8 answers it with 0 whatever is open, so that the check would pass there
// without looking; the list is what Windows and Wine both fill in (its class and layout are
// ntdll's, as in Windows' own headers; mingw-w64's winternl.h lacks them).
std::size_t openSystemHandles() {
    struct HandleEntry {
        void* object;
        ULONG_PTR processId;
        ULONG_PTR handle;
        ULONG grantedAccess;
        USHORT creatorBackTraceIndex;
        USHORT objectTypeIndex;
        ULONG attributes;
        ULONG reserved;
    };
    struct HandleList {
        ULONG_PTR count;
        ULONG_PTR reserved;
        HandleEntry entries[1];
    };
    constexpr auto extendedHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(64);
    constexpr auto lengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
    static std::vector<unsigned char> buffer(1 << 16);
    NTSTATUS status;
    while ((status = NtQuerySystemInformation(extendedHandleInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), nullptr)) ==
           lengthMismatch) {
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0) {
        std::fprintf(stderr, "NtQuerySystemInformation failed: status %#lx\n",
                     static_cast<unsigned long>(status));
        std::abort();
    }
    const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
    const ULONG_PTR self = GetCurrentProcessId();
    std::size_t count = 0;
    for (ULONG_PTR i = 0; i < list->count; ++i) {
        count += list->entries[i].processId == self ? 1 : 0;
    }
    return count;
}

}  // namespace tolvane::fuzz
