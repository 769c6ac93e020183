// Operating-system services, with the Windows and the POSIX code side by side.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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

namespace {

// Whether `name` is one that replaceFile gives the temporary files of `target`:
// "<target>.<decimal digits>.tmp".
bool isReplacementName(const std::string& name, const std::string& target) {
    if (!name.starts_with(target + ".") || !name.ends_with(".tmp")) {
        return false;
    }
    const std::string_view digits =
        std::string_view(name).substr(target.size() + 1, name.size() - target.size() - 5);
    return !digits.empty() && digits.size() <= 10 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A replacement cut off between creating its temporary file and renaming it (a kill, a power
// cut) leaves the file behind, for good: later saves draw other names. They are cleared here,
// but only plain files named exactly as ours are, and only when unchanged for longer than any
// save takes, so that another process's save under way keeps its file.
void removeStaleReplacements(const fs::path& path) {
    constexpr auto staleAfter = std::chrono::minutes(10);
    const std::string target = pathToUtf8(path.filename());
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (!isReplacementName(pathToUtf8(it->path().filename()), target) ||
            !fs::is_regular_file(it->symlink_status(ignored))) {
            continue;
        }
        const auto changed = fs::last_write_time(it->path(), ignored);
        if (!ignored && now - changed > staleAfter) {
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace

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
    removeStaleReplacements(path);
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

// ---- Extraction below a folder, and temporary files ----

namespace tolvane {

namespace {

bool isSeparator(char c, PathRules rules) {
    return c == '/' || (rules == PathRules::windows && c == '\\');
}

// Names that Windows opens as a device in every folder, whatever follows the first dot and with
// blanks before it: "nul.txt" and "CON .log" are the console and the null device.
bool isWindowsDeviceName(std::string_view part) {
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    std::string lower;
    for (char c : base) {
        lower += asciiLower(c);
    }
    for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
        if (lower == device) {
            return true;
        }
    }
    if (lower.size() < 4 || (!lower.starts_with("com") && !lower.starts_with("lpt"))) {
        return false;
    }
    std::string_view number = std::string_view(lower).substr(3);
    // Windows counts the superscript digits one to three as port numbers too.
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::optional<std::string> windowsPartProblem(std::string_view part) {
    std::string quoted = "part \"" + std::string(part) + "\" ";
    if (part.find(':') != std::string_view::npos) {
        return quoted + "holds a colon, which Windows reads as a drive or a stream";
    }
    if (part.back() == '.' || part.back() == ' ') {
        return quoted + "ends in a dot or a space, which Windows drops";
    }
    if (isWindowsDeviceName(part)) {
        return quoted + "is a device name on Windows";
    }
    return std::nullopt;
}

// Cleans `path` onto `parts`: empty parts and "." dropped, ".." taking back the part before it
// (and nothing at the top, as a root has no parent). With `checkWindowsNames`, a part that
// Windows would read as something else fails.
Status appendCleanParts(std::vector<std::string_view>& parts, std::string_view path,
                        PathRules rules, bool checkWindowsNames) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isSeparator(path[i], rules)) {
            continue;
        }
        std::string_view part = path.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        if (checkWindowsNames) {
            if (std::optional<std::string> problem = windowsPartProblem(part)) {
                return fail(std::move(*problem));
            }
        }
        parts.push_back(part);
    }
    return {};
}

// An open error that says so when the operating system refused to follow a symbolic link.
Error openError(const fs::path& path, std::error_code code) {
    if (code == std::errc::too_many_symbolic_link_levels) {
        return makeError("open " + pathToUtf8(path) + ": a symbolic link, which is never followed");
    }
    return fileError("open", path, code);
}

Error plainFileError(const fs::path& path, std::string_view reason) {
    return makeError("open " + pathToUtf8(path) + ": " + std::string(reason));
}

fs::path pathBelow(const fs::path& folder, std::span<const std::string> parts) {
    fs::path path = folder;
    for (const std::string& part : parts) {
        path /= pathFromUtf8(part);
    }
    return path;
}

// Cuts off what is left of the file's earlier content, then closes it; a failure is not
// reported.
void cutAndClose(OutputFile& file) {
    if (file.Descriptor < 0) {
        return;
    }
    if (file.EarlierSize > file.Written) {
#ifdef _WIN32
        (void)_chsize_s(file.Descriptor, static_cast<long long>(file.Written));
#else
        (void)::ftruncate(file.Descriptor, static_cast<off_t>(file.Written));
#endif
    }
    closeFile(file.Descriptor);
    file.Descriptor = -1;
}

#ifdef _WIN32
constexpr int temporaryFlags = _O_RDWR | _O_CREAT | _O_EXCL;
constexpr int temporaryMode = _S_IREAD | _S_IWRITE;
#else
constexpr int temporaryFlags = O_RDWR | O_CREAT | O_EXCL;
constexpr int temporaryMode = 0600;
#endif

}  // namespace

Result<std::vector<std::string>> partsBelow(std::string_view folder, std::string_view name,
                                            PathRules rules) {
    if (name.find('\0') != std::string_view::npos) {
        return fail("the name holds a NUL character");
    }
    // "\\server\share\x", "\\?\C:\x" and "\\.\COM1" name a network share or a device, which
    // joining must never be trusted to keep below the folder.
    if (rules == PathRules::windows && name.size() >= 2 && isSeparator(name[0], rules) &&
        isSeparator(name[1], rules)) {
        return fail(
            "it begins with two separators, which Windows reads as a network share or "
            "a device");
    }
    std::vector<std::string_view> base;
    (void)appendCleanParts(base, folder, rules, false);
    std::vector<std::string_view> path = base;
    if (Status named = appendCleanParts(path, name, rules, rules == PathRules::windows); !named) {
        return std::unexpected(named.error());
    }
    if (path.size() < base.size() || !std::equal(base.begin(), base.end(), path.begin())) {
        return fail("it would land outside " + std::string(folder));
    }
    return std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(base.size()),
                                    path.end());
}

OutputFile::OutputFile(fs::path path, int descriptor)
    : Path(std::move(path)), Descriptor(descriptor) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : Path(std::move(other.Path)),
      Descriptor(other.Descriptor),
      Written(other.Written),
      EarlierSize(other.EarlierSize) {
    other.Path.clear();
    other.Descriptor = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        cutAndClose(*this);
        Path = std::move(other.Path);
        Descriptor = other.Descriptor;
        Written = other.Written;
        EarlierSize = other.EarlierSize;
        other.Path.clear();
        other.Descriptor = -1;
    }
    return *this;
}

OutputFile::~OutputFile() {
    cutAndClose(*this);
}

Status writeToFile(OutputFile& file, std::string_view data) {
    if (std::error_code code = writeAll(file.Descriptor, data)) {
        return std::unexpected(fileError("write", file.Path, code));
    }
    file.Written += data.size();
    return {};
}

Status rewindFile(OutputFile& file) {
#ifdef _WIN32
    const bool moved = _lseeki64(file.Descriptor, 0, SEEK_SET) == 0;
#else
    const bool moved = ::lseek(file.Descriptor, 0, SEEK_SET) == 0;
#endif
    if (!moved) {
        return std::unexpected(fileError("seek", file.Path, errnoCode()));
    }
    return {};
}

Status closeOutputFile(OutputFile& file) {
    int fd = file.Descriptor;
    if (fd < 0) {
        return {};
    }
    if (file.EarlierSize > file.Written) {
#ifdef _WIN32
        const bool cut = _chsize_s(fd, static_cast<long long>(file.Written)) == 0;
#else
        const bool cut = ::ftruncate(fd, static_cast<off_t>(file.Written)) == 0;
#endif
        if (!cut) {
            std::error_code code = errnoCode();
            cutAndClose(file);
            return std::unexpected(fileError("truncate", file.Path, code));
        }
    }
    file.Descriptor = -1;
    if (closeFile(fd) != 0) {
        return std::unexpected(fileError("close", file.Path, errnoCode()));
    }
    return {};
}

#ifdef _WIN32

// Windows holds no folder open between files: each file's folders are opened and held while
// the file is opened.
struct OpenFolders {};

void OpenFoldersDeleter::operator()(OpenFolders* folders) const {
    delete folders;
}

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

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
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(raw, &info)) {
        return std::unexpected(fileError("stat", path, lastSystemError()));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return std::unexpected(
            openError(path, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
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
    HANDLE raw =
        CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        return std::unexpected(fileError("open", target, lastSystemError()));
    }
    UniqueHandle handle(raw);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(raw, &info)) {
        return std::unexpected(fileError("stat", target, lastSystemError()));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return std::unexpected(
            openError(target, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(raw) != FILE_TYPE_DISK) {
        return std::unexpected(plainFileError(target, "not a plain file"));
    }
    if (info.nNumberOfLinks > 1) {
        return std::unexpected(plainFileError(target, "the file has other hard links"));
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(raw), _O_BINARY);
    if (fd < 0) {
        return std::unexpected(fileError("open", target, errnoCode()));
    }
    handle.release();  // the descriptor owns it now
    OutputFile file(target, fd);
    file.EarlierSize = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return file;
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

#else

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
    int fd;
    // Not O_TRUNC: a file with other hard links must be refused before anything changes it, and
    // the rest of an existing one is cut at the close.
    do {
        fd = ::openat(*at, parts.back().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(openError(target, errnoCode()));
    }
    OutputFile file(target, fd);
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        return std::unexpected(fileError("stat", target, errnoCode()));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(plainFileError(target, "not a plain file"));
    }
    if (info.st_nlink > 1) {
        return std::unexpected(plainFileError(target, "the file has other hard links"));
    }
    file.EarlierSize = static_cast<std::uint64_t>(info.st_size);
    return file;
}

fs::path temporaryFolder() {
    std::optional<std::string> folder = getEnvironmentVariable("TMPDIR");
    return folder && !folder->empty() ? fs::path(*folder) : fs::path("/tmp");
}

#endif

TemporaryFile::~TemporaryFile() {
    fs::path path = File.Path;
    File = OutputFile();  // closed before it is removed, which Windows requires
    if (!path.empty()) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

Result<TemporaryFile> createTemporaryFile(const fs::path& folder, std::string_view prefix,
                                          std::string_view suffix,
                                          const std::function<std::uint32_t()>& draw) {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::string name(prefix);
        name += std::to_string(draw());
        name += suffix;
        fs::path path = folder / pathFromUtf8(name);
        int fd = openFile(path, temporaryFlags, temporaryMode);
        if (fd >= 0) {
            TemporaryFile file;
            file.File = OutputFile(std::move(path), fd);
            return file;
        }
        if (errno != EEXIST) {
            return std::unexpected(fileError("open", path, errnoCode()));
        }
    }
    std::string pattern(prefix);
    pattern += '*';
    pattern += suffix;
    return std::unexpected(fileError("createtemp", folder / pathFromUtf8(pattern),
                                     std::make_error_code(std::errc::file_exists)));
}

Result<TemporaryFile> createTemporaryFile(std::string_view prefix, std::string_view suffix) {
    std::random_device seed;
    std::mt19937 numbers(seed());
    return createTemporaryFile(temporaryFolder(), prefix, suffix,
                               [&numbers] { return static_cast<std::uint32_t>(numbers()); });
}

Status createDirectories(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        return std::unexpected(fileError("mkdir", path, ec));
    }
    return {};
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

struct ChildHandleCloser {
    void operator()(HANDLE handle) const noexcept {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using ChildHandle = std::unique_ptr<void, ChildHandleCloser>;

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
ChildHandle inheritableStandardHandle(DWORD which) {
    HANDLE own = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return ChildHandle(nullptr);
    }
    return ChildHandle(copy);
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
    ChildHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (input.get() == INVALID_HANDLE_VALUE) {
        input.release();
        return startError(GetLastError());
    }
    ChildHandle output = inheritableStandardHandle(STD_OUTPUT_HANDLE);
    ChildHandle error = inheritableStandardHandle(STD_ERROR_HANDLE);

    // Only these handles are inherited, whatever else the applet holds open (its connection to
    // the provisioning server among them).
    std::vector<HANDLE> inherited{input.get()};
    for (const ChildHandle& handle : {std::cref(output), std::cref(error)}) {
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
    ChildHandle process(started.hProcess);
    ChildHandle thread(started.hThread);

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
