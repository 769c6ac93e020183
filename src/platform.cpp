// Operating-system services, with the Windows and the POSIX code side by side.
#include "platform.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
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

std::expected<void, AppendError> appendToFile(const fs::path& path, std::string_view data) {
#ifdef _WIN32
    int fd =
        _wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
    if (fd < 0) {
        return std::unexpected(
            AppendError{AppendFailure::open,
                        fileError("open", path, std::error_code(errno, std::generic_category()))});
    }
#ifdef _WIN32
    auto written = _write(fd, data.data(), static_cast<unsigned>(data.size()));
#else
    ssize_t written = ::write(fd, data.data(), data.size());
#endif
    std::error_code writeError(errno, std::generic_category());
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
    if (written < 0 || static_cast<std::size_t>(written) != data.size()) {
        if (written >= 0) {
            writeError = std::make_error_code(std::errc::no_space_on_device);
        }
        return std::unexpected(
            AppendError{AppendFailure::write, fileError("write", path, writeError)});
    }
    return {};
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
