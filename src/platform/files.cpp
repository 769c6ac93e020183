// Files: what both systems share; each system's descriptors are in files_posix.cpp and
// files_windows.cpp.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "platform/descriptors.h"
#include "platform/system.h"
#include "text.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// The conversions of the standard library throw on a name that is not well-formed (Windows allows
// unpaired surrogates in names, which no UTF-8 text can hold): these never do. What cannot be
// converted becomes U+FFFD, so that such a name can still be reported or passed over; it never
// names the same file again.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        // Each continuation byte carries six bits, so the widest character of a branch sets its
        // limit: two bytes hold 5 + 6 bits, up to 0x7FF.
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC, for example: 0x20AC >> 12 is 2, giving E2; the middle six bits are 0x02, giving
        // 82; the last six are 0x2C, giving AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Walks the UTF-16 units once, joining surrogate pairs. Both overloads are compiled on both
// systems, and the type of path.native() picks one, so the other stays unused.
[[maybe_unused]] std::string utf8FromNative(const std::wstring& native) {
    std::string out;
    out.reserve(native.size());
    for (std::size_t i = 0; i < native.size(); ++i) {
        const auto unit = static_cast<char32_t>(native[i]);
        // The bounds test comes before the look at the next unit, so a high half at the very end
        // falls through to U+FFFD. The pair D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
        // U+1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < native.size() && native[i + 1] >= 0xDC00 &&
            native[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) +
                                (static_cast<char32_t>(native[i + 1]) - 0xDC00));
            // The low half is already used; without this step it would be read again as an
            // unpaired one and add a U+FFFD.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

[[maybe_unused]] std::string utf8FromNative(const std::string& native) {
    return native;  // POSIX names are bytes, taken as they are
}

// The second parameter is never read: its type alone picks between this overload and the one for
// byte strings.
[[maybe_unused]] std::wstring nativeFromUtf8(std::string_view text, const std::wstring&) {
    std::wstring out;
    out.reserve(text.size());
    while (!text.empty()) {
        Utf8Character c = decodeUtf8(text);
        // A decoded length of 0 still moves on by one byte, otherwise the loop would never end.
        const std::size_t length = c.length == 0 ? 1 : c.length;
        // The reverse of the joining above: U+1F600 less 0x10000 is 0xF600, whose upper part 0x3D
        // gives D83D and whose low ten bits 0x200 give DE00.
        if (c.codePoint >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((c.codePoint - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c.codePoint - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c.codePoint);
        }
        text.remove_prefix(length);
    }
    return out;
}

[[maybe_unused]] std::string nativeFromUtf8(std::string_view text, const std::string&) {
    return std::string(text);
}

}  // namespace

fs::path pathFromUtf8(std::string_view text) {
    return fs::path(nativeFromUtf8(text, fs::path::string_type()));
}

std::string pathToUtf8(const fs::path& path) {
    return utf8FromNative(path.native());
}

fs::path joinPath(const fs::path& folder, std::string_view name) {
    std::size_t start = 0;
    // Leading separators must go before the join, because the path operator / drops its left side
    // when the right side is absolute: "/b" joined to "a" would give "/b", not "a/b".
    while (start < name.size() && (name[start] == '/' || name[start] == '\\')) {
        if (!isWindows && name[start] == '\\') {
            break;  // an ordinary character in a POSIX file name
        }
        ++start;
    }
    return (folder / pathFromUtf8(name.substr(start))).lexically_normal();
}

Result<FileInfo> fileInfo(const fs::path& path) {
    std::error_code ec;
    // Follows links, so a link is described by what it points to. A missing path also sets the
    // error code, which sweepFolder relies on to recognize an absent folder.
    fs::file_status status = fs::status(path, ec);
    if (ec) {
        return std::unexpected(fileError("stat", path, ec));
    }
    FileInfo info;
    info.isDirectory = fs::is_directory(status);
    // The size is asked for regular files alone, since file_size reports an error for a folder;
    // for anything else it stays 0.
    if (fs::is_regular_file(status)) {
        info.size = fs::file_size(path, ec);
        if (ec) {
            return std::unexpected(fileError("stat", path, ec));
        }
    }
    return info;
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

// Call this straight after the failed call: a later library or system call may overwrite errno.
std::error_code errnoCode() {
    return std::error_code(errno, std::generic_category());
}

// Goes on after a short write with what is left: if 4 of 10 bytes are taken, the next round offers
// the other 6. An interrupted call is repeated with the same data.
std::error_code writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        long long written = writeSome(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errnoCode();
        }
        // Nothing written although data remains: trying again could loop forever, so this is
        // reported as a full disk.
        if (written == 0) {
            return std::make_error_code(std::errc::no_space_on_device);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

FileResult<void> appendToFile(const fs::path& path, std::string_view data) {
    FileDescriptor file(openToAppend(path));
    if (!file.valid()) {
        return std::unexpected(FileError{FileStep::open, fileError("open", path, errnoCode())});
    }
    // One write call, so that the entry lands at the end of the file as a whole.
    long long written = writeSome(file.get(), data.data(), data.size());
    // A short write is an error here and is not continued as in writeAll: the rest could land
    // behind another process's entry. The bytes already written stay in the file.
    if (written < 0 || static_cast<std::size_t>(written) != data.size()) {
        std::error_code code =
            written < 0 ? errnoCode() : std::make_error_code(std::errc::no_space_on_device);
        return std::unexpected(FileError{FileStep::write, fileError("write", path, code)});
    }
    return {};
}

FileResult<std::string> readWholeFile(const fs::path& path) {
    FileDescriptor file(openToRead(path));
    if (!file.valid()) {
        return std::unexpected(FileError{FileStep::open, fileError("open", path, errnoCode())});
    }
    std::string content;
    std::size_t chunk = 64 * 1024;
    for (;;) {
        std::size_t used = content.size();
        // Grown first so that the read has room at the end, then cut back to what arrived. The
        // file's size is never asked, so a file that grows while it is read is still read up to
        // its end.
        content.resize(used + chunk);
        long long got = readSome(file.get(), content.data() + used, chunk);
        if (got < 0) {
            if (errno == EINTR) {
                // Takes back the room just added; otherwise the next round would count these
                // unread bytes as content.
                content.resize(used);
                continue;
            }
            return std::unexpected(FileError{FileStep::read, fileError("read", path, errnoCode())});
        }
        content.resize(used + static_cast<std::size_t>(got));
        if (got == 0) {
            return content;
        }
        // The room per read doubles from 64 KiB up to 16 MiB, so a large file needs few reads
        // while a small one costs little memory.
        chunk = std::min<std::size_t>(chunk * 2, 16 * 1024 * 1024);
    }
}

std::string besideName(std::string_view target, std::uint32_t number) {
    std::string name(target);
    name += '.';
    name += std::to_string(number);
    name += ".tmp";
    return name;
}

bool isBesideName(std::string_view name, std::string_view target) {
    if (!name.ends_with(".tmp")) {
        return false;
    }
    name.remove_suffix(4);
    // Taken apart from the right, because the target may contain dots itself: "a.txt.7.tmp" loses
    // ".tmp", then splits into "a.txt" and "7". A dot at position 0 would leave an empty target
    // and is refused.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 ||
        (!target.empty() && name.substr(0, dot) != target)) {
        return false;
    }
    const std::string_view digits = name.substr(dot + 1);
    // Ten digits are enough for the largest 32-bit number, 4294967295. The value itself is not
    // checked, so 9999999999 passes too.
    return !digits.empty() && digits.size() <= 10 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

FileResult<void> replaceFile(const fs::path& path, std::string_view data, FileReaders readers) {
    // A name of its own per save, so that two processes saving at once never share one.
    const fs::path temporary =
        path.parent_path() /
        pathFromUtf8(besideName(pathToUtf8(path.filename()), std::random_device{}()));
    FileDescriptor file(createReplacement(temporary, path, readers));
    if (!file.valid()) {
        return std::unexpected(
            FileError{FileStep::open, fileError("open", temporary, errnoCode())});
    }
    // The error is built by the caller before the removal runs, so errno is read before the
    // removal can change it. Not used when the creation fails, as there is then no file of this
    // call to remove.
    auto discard = [&temporary](FileError error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(std::move(error));
    };
    if (std::error_code code = writeAll(file.get(), data)) {
        return discard(FileError{FileStep::write, fileError("write", temporary, code)});
    }
    // The data is flushed before the rename, so that the new name cannot reach the disk ahead of
    // its content. The close is checked as well, because a write error may show up only there.
    if (syncFile(file.get()) != 0 || !file.close()) {
        return discard(FileError{FileStep::write, fileError("write", temporary, errnoCode())});
    }
    // An error here does not prove that the old content is still in place: on POSIX, renameOver
    // also fails when the rename worked but the flush of the folder did not.
    if (Status renamed = renameOver(temporary, path); !renamed) {
        return discard(FileError{FileStep::replace, renamed.error()});
    }
    // A replacement cut off between creating its temporary file and renaming it (a kill, a power
    // cut) leaves the file behind, for good: later saves draw other names. Those unchanged for
    // longer than any save takes are cleared here, so that another process's save under way
    // keeps its file; what cannot be cleared now is tried again at the next.
    const std::string target = pathToUtf8(path.filename());
    (void)removeStaleFiles(
        path.parent_path().empty() ? fs::path(".") : path.parent_path(), target + ".",
        [&target](std::string_view name) { return isBesideName(name, target); },
        std::chrono::minutes(10), false);
    // The new content is in place by now, so a failed sweep does not turn the save into an error.
    return {};
}

Status removeFile(const fs::path& path) {
    std::error_code ec;
    // fs::remove returns false without an error code when nothing was there; that case is given a
    // code of its own, so that a missing file counts as a failure.
    if (!fs::remove(path, ec)) {
        return std::unexpected(fileError(
            "remove", path, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    return {};
}

Status createDirectories(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // The return value would not do as a test: it is also false when the folder already exists,
    // which is a success here.
    if (ec) {
        return std::unexpected(fileError("mkdir", path, ec));
    }
    return {};
}

Status renameFile(const fs::path& from, const fs::path& to) {
    return renameOver(from, to);
}

namespace {

// Deep enough for any theme; a deeper tree is left for what it is.
constexpr int deepestSweep = 32;

// Failures are collected in `sweep` and the walk goes on, so one unreadable folder or locked file
// does not stop the rest. The starting folder has depth 0.
void sweepFolder(const fs::path& folder, std::string_view prefix,
                 const std::function<bool(std::string_view)>& matches,
                 std::chrono::system_clock::time_point before, bool below, int depth,
                 Sweep& sweep) {
    Result<std::vector<FolderEntry>> entries = listFolder(folder, prefix);
    if (!entries) {
        // Only the starting folder may be absent without a word; one further down that cannot be
        // listed is recorded as a failure.
        if (depth == 0 && !fileInfo(folder)) {
            return;  // nothing there to sweep
        }
        sweep.Failures.push_back(entries.error());
        return;
    }
    for (const FolderEntry& entry : *entries) {
        const fs::path path = folder / pathFromUtf8(entry.Name);
        if (entry.Type == FolderEntry::Kind::folder) {
            // The prefix filters folder names as well as file names, which is why a sweep of the
            // folders below goes with an empty prefix.
            if (below && depth < deepestSweep) {
                sweepFolder(path, prefix, matches, before, below, depth + 1, sweep);
            }
            continue;
        }
        // With an age of ten minutes at 12:00, `before` is 11:50: a file changed at 11:49 may go,
        // one changed at exactly 11:50 or dated in the future stays. Links have the kind `other`
        // and are passed over here.
        if (entry.Type != FolderEntry::Kind::file || !entry.Ours || entry.Changed >= before ||
            !matches(entry.Name)) {
            continue;
        }
        if (Status removed = removePlainFile(path); !removed) {
            sweep.Failures.push_back(removed.error());
        } else {
            sweep.Removed.push_back(path);
        }
    }
}

}  // namespace

Sweep removeStaleFiles(const fs::path& folder, std::string_view prefix,
                       const std::function<bool(std::string_view name)>& matches,
                       std::chrono::seconds age, bool below) {
    Sweep sweep;
    // The limit is worked out once, so that a long sweep measures its files against the same
    // moment.
    sweepFolder(folder, prefix, matches, std::chrono::system_clock::now() - age, below, 0, sweep);
    return sweep;
}

}  // namespace tolvane
