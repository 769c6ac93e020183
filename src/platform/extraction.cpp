// Extraction below a folder and temporary files: the path rules of both systems, which the
// tests on either run, and what both share; the folder walks are in extraction_posix.cpp and
// extraction_windows.cpp.
#include "platform/extraction.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <utility>

#include "platform/descriptors.h"
#include "platform/extraction_internal.h"
#include "platform/files.h"
#include "text.h"

namespace tolvane {

namespace fs = std::filesystem;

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
    // Windows names files in UTF-16: a part whose bytes are no UTF-8 (an overlong form, an
    // encoded surrogate) has no name there.
    if (!isValidUtf8(part)) {
        return quoted + "is not well-formed UTF-8, which Windows cannot hold in a name";
    }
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

// Closes the file; a failure is not reported. A file written beside and never put in place is
// removed: the file it was to replace keeps its content.
void closeAndDiscard(OutputFile& file) {
    if (file.Descriptor >= 0) {
        closeFile(file.Descriptor);
        file.Descriptor = -1;
    }
    if (!file.WrittenBeside.empty()) {
        std::error_code ignored;
        fs::remove(file.WrittenBeside, ignored);
        file.WrittenBeside.clear();
    }
}

}  // namespace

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

bool isRefusedReparseTag(std::uint32_t tag) {
    constexpr std::uint32_t nameSurrogate = 0x20000000;
    return (tag & nameSurrogate) != 0;
}

OutputFile::OutputFile(fs::path path, int descriptor)
    : Path(std::move(path)), Descriptor(descriptor) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : Path(std::exchange(other.Path, {})),
      Descriptor(std::exchange(other.Descriptor, -1)),
      WrittenBeside(std::exchange(other.WrittenBeside, {})),
      Parts(std::exchange(other.Parts, {})) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        closeAndDiscard(*this);
        Path = std::exchange(other.Path, {});
        Descriptor = std::exchange(other.Descriptor, -1);
        WrittenBeside = std::exchange(other.WrittenBeside, {});
        Parts = std::exchange(other.Parts, {});
    }
    return *this;
}

OutputFile::~OutputFile() {
    closeAndDiscard(*this);
}

Status writeToFile(OutputFile& file, std::string_view data) {
    if (std::error_code code = writeAll(file.Descriptor, data)) {
        return std::unexpected(fileError("write", file.Path, code));
    }
    return {};
}

Status rewindFile(OutputFile& file) {
    if (seekToStart(file.Descriptor) != 0) {
        return std::unexpected(fileError("seek", file.Path, errnoCode()));
    }
    return {};
}

Status closeOutputFile(OutputFile& file) {
    if (file.Descriptor < 0) {
        return {};
    }
    const bool beside = !file.WrittenBeside.empty();
    // Flushed before the rename: renamed first, a power cut could leave the new name over data
    // that never reached the disk (an empty or zero-filled file).
    if (beside && syncFile(file.Descriptor) != 0) {
        Error error = fileError("fsync", file.Path, errnoCode());
        closeAndDiscard(file);
        return std::unexpected(std::move(error));
    }
    if (closeFile(std::exchange(file.Descriptor, -1)) != 0) {
        Error error = fileError("close", file.Path, errnoCode());
        closeAndDiscard(file);
        return std::unexpected(std::move(error));
    }
    if (beside) {
        // A file held for a moment (antivirus, the indexer, OneDrive) is waited for.
        if (Status renamed = renameOver(file.WrittenBeside, file.Path); !renamed) {
            closeAndDiscard(file);
            return renamed;
        }
        file.WrittenBeside.clear();
    }
    return {};
}

Status stageOutputFile(OutputFile& file, StagedFiles& staged) {
    if (flushEachStagedFile && syncFile(file.Descriptor) != 0) {
        Error error = fileError("fsync", file.Path, errnoCode());
        file = OutputFile();
        return std::unexpected(std::move(error));
    }
    if (closeFile(std::exchange(file.Descriptor, -1)) != 0) {
        Error error = fileError("close", file.Path, errnoCode());
        file = OutputFile();
        return std::unexpected(std::move(error));
    }
    staged.Files.push_back(StagedFile{std::exchange(file.Parts, {}), std::exchange(file.Path, {}),
                                      std::exchange(file.WrittenBeside, {})});
    return {};
}

StagedFiles::~StagedFiles() {
    for (const StagedFile& file : Files) {
        if (!file.Beside.empty()) {
            std::error_code ignored;
            fs::remove(file.Beside, ignored);
        }
    }
}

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
        int fd = createOwnerOnly(path);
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

}  // namespace tolvane
