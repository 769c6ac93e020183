// Programs on Windows: our own file from GetModuleFileNameW, and another started with
// CreateProcessW, handing it only the handles it should have.
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>

#include <functional>
#include <memory>
#include <type_traits>

#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/programs.h"

namespace tolvane {

namespace fs = std::filesystem;

Result<fs::path> executableFile() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::unexpected(makeError(systemErrorText(lastSystemError())));
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::error_code ec;
    fs::path resolved = fs::canonical(fs::path(buffer), ec);
    return ec ? fs::path(buffer) : resolved;
}

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds blanks
// or quotes, backslashes doubled only where they come before a quotation mark.
void appendArgument(std::wstring& commandLine, const std::wstring& argument) {
    commandLine += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        commandLine += argument;
        return;
    }
    commandLine += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            commandLine.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            commandLine.append(backslashes * 2 + 1, L'\\');
        } else {
            commandLine.append(backslashes, L'\\');
        }
        commandLine += *it;
    }
    commandLine += L'"';
}

// An inheritable copy of one of our standard handles; none when we have none (a windowed
// program started without redirection), and then the child has none either.
UniqueHandle inheritableStandardHandle(DWORD which) {
    HANDLE own = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return UniqueHandle(nullptr);
    }
    return UniqueHandle(copy);
}

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
        DeleteProcThreadAttributeList(list);
    }
};

}  // namespace

ProgramResult executeFile(const fs::path& filePath, const fs::path& workingDir,
                          const std::vector<std::string>& args) {
    auto startError = [&filePath](DWORD code) {
        return std::unexpected(ProgramError{
            false, fileError("start", filePath,
                             std::error_code(static_cast<int>(code), std::system_category()))});
    };
    auto ranAndFailed = [](Error error) {
        return std::unexpected(ProgramError{true, std::move(error)});
    };
    const std::wstring application = filePath.wstring();
    // The program's own name comes first and is always quoted; a Windows path holds no quotes.
    std::wstring commandLine = L"\"" + application + L"\"";
    for (const std::string& argument : args) {
        appendArgument(commandLine, pathFromUtf8(argument).wstring());
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (input.get() == INVALID_HANDLE_VALUE) {
        input.release();
        return startError(GetLastError());
    }
    UniqueHandle output = inheritableStandardHandle(STD_OUTPUT_HANDLE);
    UniqueHandle error = inheritableStandardHandle(STD_ERROR_HANDLE);

    // Only these handles are inherited, whatever else the applet holds open (its connection to
    // the provisioning server among them).
    std::vector<HANDLE> inherited{input.get()};
    for (const UniqueHandle& handle : {std::cref(output), std::cref(error)}) {
        if (handle.get() != nullptr) {
            inherited.push_back(handle.get());
        }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* rawList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(rawList, 1, 0, &size)) {
        return startError(GetLastError());
    }
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>
        attributes(rawList);
    if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
        return startError(GetLastError());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = error.get();
    startup.lpAttributeList = attributes.get();
    PROCESS_INFORMATION started{};
    const std::wstring directory = workingDir.wstring();
    // No environment block: the child gets ours.
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, directory.c_str(),
                        &startup.StartupInfo, &started)) {
        return startError(GetLastError());
    }
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);

    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
        return ranAndFailed(fileError("wait for", filePath, lastSystemError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        return ranAndFailed(fileError("wait for", filePath, lastSystemError()));
    }
    if (code != 0) {
        return ranAndFailed(makeError(exitStatusText(code)));
    }
    return {};
}

}  // namespace tolvane
