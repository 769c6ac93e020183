// Operating-system services, with the Windows and the POSIX code side by side.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text.h"

namespace tolvane {

namespace fs = std::filesystem;

Result<fs::path> executableFile() {
#ifdef _WIN32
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
#else
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected(fileError("readlink", "/proc/self/exe", ec));
    }
    return path;
#endif
}

Result<fs::path> getExecutablePath() {
    auto file = executableFile();
    if (!file) {
        return std::unexpected(file.error());
    }
    return file->parent_path();
}

std::optional<std::string> getEnvironmentVariable(const char* name) {
#ifdef _WIN32
    std::wstring wideName(name, name + std::char_traits<char>::length(name));
    DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring value(needed, L'\0');
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    value.resize(length);
    return pathToUtf8(fs::path(value));
#else
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
#endif
}

fs::path pathFromUtf8(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string pathToUtf8(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

fs::path joinPath(const fs::path& folder, std::string_view name) {
    std::size_t start = 0;
    while (start < name.size() && (name[start] == '/' || name[start] == '\\')) {
#ifndef _WIN32
        if (name[start] == '\\') {
            break;  // an ordinary character in a POSIX file name
        }
#endif
        ++start;
    }
    return (folder / pathFromUtf8(name.substr(start))).lexically_normal();
}

Result<FileInfo> fileInfo(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec) {
        return std::unexpected(fileError("stat", path, ec));
    }
    FileInfo info;
    info.isDirectory = fs::is_directory(status);
    if (fs::is_regular_file(status)) {
        info.size = fs::file_size(path, ec);
        if (ec) {
            return std::unexpected(fileError("stat", path, ec));
        }
    }
    return info;
}

LocalTime localTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &now);
#else
    localtime_r(&now, &parts);
#endif
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::error_code lastSystemError() {
#ifdef _WIN32
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
#else
    return std::error_code(errno, std::generic_category());
#endif
}

std::string systemErrorText(std::error_code code) {
    std::string text = code.message();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();  // Windows messages end with ".\r\n"
    }
    if (!text.empty()) {
        text[0] = asciiLower(text[0]);
    }
    return text;
}

Error fileError(std::string_view operation, const fs::path& path, std::error_code code) {
    std::string message(operation);
    message += ' ';
    message += pathToUtf8(path);
    message += ": ";
    message += systemErrorText(code);
    return makeError(std::move(message));
}

namespace {

std::error_code errnoCode() {
    return std::error_code(errno, std::generic_category());
}

#ifdef _WIN32
int openFile(const fs::path& path, int flags, int mode) {
    return _wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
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
constexpr int readOnly = _O_RDONLY;
constexpr int appendFlags = _O_WRONLY | _O_APPEND | _O_CREAT;
constexpr int createFlags = _O_WRONLY | _O_CREAT | _O_EXCL;
constexpr int logMode = _S_IREAD | _S_IWRITE;
constexpr int newFileMode = _S_IREAD | _S_IWRITE;
#else
int openFile(const fs::path& path, int flags, int mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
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
constexpr int readOnly = O_RDONLY;
constexpr int appendFlags = O_WRONLY | O_APPEND | O_CREAT;
constexpr int createFlags = O_WRONLY | O_CREAT | O_EXCL;
constexpr int logMode = 0644;
constexpr int newFileMode = 0666;
#endif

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

std::error_code writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        long long written = writeSome(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errnoCode();
        }
        if (written == 0) {
            return std::make_error_code(std::errc::no_space_on_device);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

FileResult<void> appendToFile(const fs::path& path, std::string_view data) {
    FileDescriptor file(openFile(path, appendFlags, logMode));
    if (!file.valid()) {
        return std::unexpected(FileError{FileStep::open, fileError("open", path, errnoCode())});
    }
    // One write call, so that the entry lands at the end of the file as a whole.
    long long written = writeSome(file.get(), data.data(), data.size());
    if (written < 0 || static_cast<std::size_t>(written) != data.size()) {
        std::error_code code =
            written < 0 ? errnoCode() : std::make_error_code(std::errc::no_space_on_device);
        return std::unexpected(FileError{FileStep::write, fileError("write", path, code)});
    }
    return {};
}

FileResult<std::string> readWholeFile(const fs::path& path) {
    FileDescriptor file(openFile(path, readOnly, 0));
    if (!file.valid()) {
        return std::unexpected(FileError{FileStep::open, fileError("open", path, errnoCode())});
    }
    std::string content;
    std::size_t chunk = 64 * 1024;
    for (;;) {
        std::size_t used = content.size();
        content.resize(used + chunk);
        long long got = readSome(file.get(), content.data() + used, chunk);
        if (got < 0) {
            if (errno == EINTR) {
                content.resize(used);
                continue;
            }
            return std::unexpected(FileError{FileStep::read, fileError("read", path, errnoCode())});
        }
        content.resize(used + static_cast<std::size_t>(got));
        if (got == 0) {
            return content;
        }
        chunk = std::min<std::size_t>(chunk * 2, 16 * 1024 * 1024);
    }
}

FileResult<void> replaceFile(const fs::path& path, std::string_view data) {
    // A name of its own per save, so that two processes saving at once never share one.
    fs::path temporary = path;
    temporary += ".";
    temporary += std::to_string(std::random_device{}());
    temporary += ".tmp";
    // The file may hold a secret under a mode its owner narrowed (0600): the replacement keeps
    // that mode. It is created with it already, so that it is never wider even for a moment or
    // where the exact mode cannot be set afterwards; the creation mask may narrow it further,
    // which the fchmod below undoes.
    int mode = newFileMode;
#ifndef _WIN32
    struct stat existing;
    const bool keepMode = ::stat(path.c_str(), &existing) == 0;
    if (keepMode) {
        mode = static_cast<int>(existing.st_mode & 0777);
    }
#endif
    FileDescriptor file(openFile(temporary, createFlags, mode));
    if (!file.valid()) {
        return std::unexpected(
            FileError{FileStep::open, fileError("open", temporary, errnoCode())});
    }
    auto discard = [&temporary](FileError error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(std::move(error));
    };
#ifndef _WIN32
    if (keepMode) {
        ::fchmod(file.get(), existing.st_mode & 07777);
    }
#endif
    if (std::error_code code = writeAll(file.get(), data)) {
        return discard(FileError{FileStep::write, fileError("write", temporary, code)});
    }
    if (syncFile(file.get()) != 0 || !file.close()) {
        return discard(FileError{FileStep::write, fileError("write", temporary, errnoCode())});
    }
#ifdef _WIN32
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return discard(FileError{FileStep::replace, fileError("rename", path, lastSystemError())});
    }
#else
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return discard(FileError{FileStep::replace, fileError("rename", path, errnoCode())});
    }
    // Make the rename itself durable.
    FileDescriptor folder(
        openFile(path.parent_path().empty() ? "." : path.parent_path(), O_RDONLY | O_DIRECTORY, 0));
    if (folder.valid()) {
        ::fsync(folder.get());
    }
#endif
    return {};
}

Status removeFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::remove(path, ec)) {
        return std::unexpected(fileError(
            "remove", path, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    return {};
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) {
        arguments.push_back(pathToUtf8(fs::path(wide[i])));
    }
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
#endif
    return arguments;
}

void writeStandardOutput(std::string_view bytes) {
#ifdef _WIN32
    static const bool binaryMode = (_setmode(_fileno(stdout), _O_BINARY), true);
    (void)binaryMode;
#endif
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tolvane

// ---- Starting another program ----

#ifdef _WIN32
#include <vector>
#else
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>

extern char** environ;
#endif

namespace tolvane {

std::string exitStatusText(std::uint32_t code) {
    if (code < 65536) {
        return "exit status " + std::to_string(code);
    }
    std::string text = "exit status 0x";
    bool leading = true;
    for (int shift = 28; shift >= 0; shift -= 4) {
        unsigned digit = (code >> shift) & 0xfu;
        if (leading && digit == 0) {
            continue;
        }
        leading = false;
        text += "0123456789abcdef"[digit];
    }
    return text;
}

#ifdef _WIN32

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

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
OwnedHandle inheritableStandardHandle(DWORD which) {
    HANDLE own = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return OwnedHandle(nullptr);
    }
    return OwnedHandle(copy);
}

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
        DeleteProcThreadAttributeList(list);
    }
};

}  // namespace

Status executeFile(const fs::path& filePath, const fs::path& workingDir,
                   const std::vector<std::string>& args) {
    auto startError = [&filePath](DWORD code) {
        return std::unexpected(fileError(
            "start", filePath, std::error_code(static_cast<int>(code), std::system_category())));
    };
    const std::wstring application = filePath.wstring();
    // The program's own name comes first and is always quoted; a Windows path holds no quotes.
    std::wstring commandLine = L"\"" + application + L"\"";
    for (const std::string& argument : args) {
        appendArgument(commandLine, pathFromUtf8(argument).wstring());
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (input.get() == INVALID_HANDLE_VALUE) {
        input.release();
        return startError(GetLastError());
    }
    OwnedHandle output = inheritableStandardHandle(STD_OUTPUT_HANDLE);
    OwnedHandle error = inheritableStandardHandle(STD_ERROR_HANDLE);

    // Only these handles are inherited, whatever else the applet holds open (its connection to
    // the provisioning server among them).
    std::vector<HANDLE> inherited{input.get()};
    for (const OwnedHandle& handle : {std::cref(output), std::cref(error)}) {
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
    OwnedHandle process(started.hProcess);
    OwnedHandle thread(started.hThread);

    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
        return std::unexpected(fileError("wait for", filePath, lastSystemError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        return std::unexpected(fileError("wait for", filePath, lastSystemError()));
    }
    if (code != 0) {
        return fail(exitStatusText(code));
    }
    return {};
}

#else

namespace {

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    ~SpawnActions() {
        if (rc == 0) {
            posix_spawn_file_actions_destroy(&actions);
        }
    }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    int rc = posix_spawnattr_init(&attributes);
    ~SpawnAttributes() {
        if (rc == 0) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

}  // namespace

Status executeFile(const fs::path& filePath, const fs::path& workingDir,
                   const std::vector<std::string>& args) {
    auto startError = [&filePath](int code) {
        return std::unexpected(
            fileError("start", filePath, std::error_code(code, std::generic_category())));
    };
    std::vector<std::string> argv{filePath.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvPointers;
    for (std::string& argument : argv) {
        argvPointers.push_back(argument.data());
    }
    argvPointers.push_back(nullptr);

    SpawnActions spawn;
    SpawnAttributes settings;
    int rc = spawn.rc != 0 ? spawn.rc : settings.rc;
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                              0);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_addchdir_np(&spawn.actions, workingDir.c_str());
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Nothing but the three standard streams: the applet's own descriptors (its connection to the
    // provisioning server, a log file) are no business of the softphone's.
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
    }
#endif
    // A clean slate for signals: nothing blocked, and SIGPIPE at its default even if the HTTPS
    // library had it ignored.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&settings.attributes, &none);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setflags(&settings.attributes,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    pid_t child = 0;
    if (rc == 0) {
        // glibc reports a failed exec (a missing file, no execute permission) right here.
        rc = posix_spawn(&child, argvPointers[0], &spawn.actions, &settings.attributes,
                         argvPointers.data(), environ);
    }
    if (rc != 0) {
        return startError(rc);
    }

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(fileError("wait for", filePath, errnoCode()));
        }
    }
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (code != 0) {
            return fail(exitStatusText(static_cast<std::uint32_t>(code)));
        }
        return {};
    }
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        const char* name = ::strsignal(signal);
        return fail("terminated by signal " + std::to_string(signal) + " (" +
                    (name != nullptr ? name : "unknown signal") + ")");
    }
    return fail("ended in an unknown way: wait status " + std::to_string(status));
}

#endif

}  // namespace tolvane
