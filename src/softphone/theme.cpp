// The theme package: the archive is streamed into a temporary file and extracted from there entry
// by entry with libzip, each entry streamed into its file through fixed buffers.
#include "softphone/theme.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/limits.h"
#include "platform/extraction.h"
#include "platform/files.h"
#include "report.h"
#include "softphone/content_update.h"
#include "text.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view themeFolder = "/theme/V-IzidaDuvevo";
constexpr std::string_view archiveSuffix = ".zip";

// Fixed buffers, whatever the size of an entry: the compressed data is read in large pieces and
// inflated into a larger buffer, so that the inflater runs in long stretches and copies little
// into its window between calls.
constexpr std::size_t compressedBufferSize = 64 * 1024;
constexpr std::size_t outputBufferSize = 1024 * 1024;

struct CopyBuffers {
    std::vector<unsigned char> Compressed = std::vector<unsigned char>(compressedBufferSize);
    std::vector<unsigned char> Output = std::vector<unsigned char>(outputBufferSize);
    // Its window and tables, reset for each entry.
    std::unique_ptr<inflate_state> Inflater = std::make_unique<inflate_state>();
};

struct ZipDeleter {
    // Opened read-only: discarding never writes to the archive.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipDeleter>;

struct ZipFileDeleter {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ArchiveEntry = std::unique_ptr<zip_file_t, ZipFileDeleter>;

// libzip's texts begin each part with a capital ("Can't open file: No such file or directory");
// ours begin in lower case, except where a word is an abbreviation ("CRC error").
std::string zipErrorText(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    for (std::size_t start = 0; start != std::string::npos;) {
        if (start + 1 < text.size() && text[start] >= 'A' && text[start] <= 'Z' &&
            !(text[start + 1] >= 'A' && text[start + 1] <= 'Z')) {
            text[start] = asciiLower(text[start]);
        }
        start = text.find(": ", start);
        if (start != std::string::npos) {
            start += 2;
        }
    }
    return text;
}

// A directory by its name, or by the external attributes of the systems that mark one there:
// the MS-DOS directory bit for creator systems 0, 11 and 14, the Unix file type for 3 and 19.
bool isDirectoryEntry(std::string_view name, zip_uint8_t system, zip_uint32_t attributes) {
    if (name.ends_with('/')) {
        return true;
    }
    switch (system) {
        case 0:
        case 11:
        case 14:
            return (attributes & 0x10) != 0;
        case 3:
        case 19:
            return ((attributes >> 16) & 0xF000) == 0x4000;
        default:
            return false;
    }
}

// libzip reads a name as UTF-8 on Windows and as the bytes it is given elsewhere: the UTF-8 form
// of a path is exactly that on both.
std::string archivePathText(const fs::path& path) {
    return pathToUtf8(path);
}

// What has been written of an entry, against what its header states.
struct EntryCopy {
    zip_uint64_t Stated = 0;
    zip_uint64_t Written = 0;
    std::uint32_t Crc = 0;
    // Writing the file failed (our side), rather than reading the entry (the archive's).
    bool WriteFailed = false;
};

// Writes what fits within the stated size; bytes beyond it are never written, and fail the copy.
Status keepBytes(EntryCopy& copy, OutputFile& target, const unsigned char* data, std::size_t size) {
    const zip_uint64_t room = copy.Stated - copy.Written;
    const std::size_t keep = static_cast<std::size_t>(std::min<zip_uint64_t>(size, room));
    if (Status written =
            writeToFile(target, std::string_view(reinterpret_cast<const char*>(data), keep));
        !written) {
        copy.WriteFailed = true;
        return written;
    }
    copy.Written += keep;
    if (size > room) {
        return fail("the entry holds more than the " + std::to_string(copy.Stated) +
                    " bytes its header states");
    }
    return {};
}

Status checkSize(const EntryCopy& copy) {
    if (copy.Written != copy.Stated) {
        return fail("the entry ends after " + std::to_string(copy.Written) +
                    " bytes, short of the " + std::to_string(copy.Stated) + " its header states");
    }
    return {};
}

// A stored entry through libzip, which checks its CRC-32 at the end.
Status copyStored(zip_file_t* entry, OutputFile& target, EntryCopy& copy, CopyBuffers& buffers) {
    for (;;) {
        zip_int64_t got = zip_fread(entry, buffers.Output.data(), buffers.Output.size());
        if (got < 0) {
            return fail(zipErrorText(zip_file_get_error(entry)));
        }
        if (got == 0) {
            return checkSize(copy);
        }
        if (Status kept =
                keepBytes(copy, target, buffers.Output.data(), static_cast<std::size_t>(got));
            !kept) {
            return kept;
        }
    }
}

// A deflated entry, read raw from libzip and inflated here with ISA-L's inflater: libzip's own,
// zlib's, takes its input 8 KiB at a time and runs at about the speed of zlib itself, which left
// extraction slower than bsdtar's. The CRC-32 is checked here, as libzip does for what it inflates.
Status copyDeflated(zip_file_t* raw, OutputFile& target, EntryCopy& copy, std::uint32_t statedCrc,
                    CopyBuffers& buffers) {
    inflate_state& state = *buffers.Inflater;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE;
    bool inputEnded = false;
    for (;;) {
        if (state.avail_in == 0 && !inputEnded) {
            zip_int64_t got = zip_fread(raw, buffers.Compressed.data(), buffers.Compressed.size());
            if (got < 0) {
                return fail(zipErrorText(zip_file_get_error(raw)));
            }
            inputEnded = got == 0;
            state.next_in = buffers.Compressed.data();
            state.avail_in = static_cast<std::uint32_t>(got);
        }
        const std::uint32_t inputBefore = state.avail_in;
        state.next_out = buffers.Output.data();
        state.avail_out = static_cast<std::uint32_t>(buffers.Output.size());
        const int rc = isal_inflate(&state);
        const std::size_t produced = buffers.Output.size() - state.avail_out;
        copy.Crc = crc32_gzip_refl(copy.Crc, buffers.Output.data(), produced);
        if (Status kept = keepBytes(copy, target, buffers.Output.data(), produced); !kept) {
            return kept;
        }
        if (rc < 0 || rc == ISAL_NEED_DICT) {
            return fail("compressed data invalid");
        }
        if (state.block_state == ISAL_BLOCK_FINISH) {
            break;
        }
        if (produced == 0 && state.avail_in == inputBefore && (inputEnded || inputBefore > 0)) {
            // Nothing more comes out of what there is, and nothing more goes in.
            return fail(inputEnded ? "the compressed data ends early" : "compressed data invalid");
        }
    }
    if (Status sized = checkSize(copy); !sized) {
        return sized;
    }
    if (copy.Crc != statedCrc) {
        return fail("CRC error");
    }
    return {};
}

fs::path pathBelowFolder(const fs::path& folder, const std::vector<std::string>& parts) {
    fs::path path = folder;
    for (const std::string& part : parts) {
        path /= pathFromUtf8(part);
    }
    return path;
}

// An entry below a file that an earlier entry staged finds that file on its way, as it would
// once the file is in place ("not a directory"); so does a folder entry that names the file
// (`keep` 0: every part is a folder; 1: the last part is the entry's own file).
std::optional<Error> fileOnTheWay(const std::set<std::vector<std::string>>& staged,
                                  const fs::path& folder, const std::vector<std::string>& parts,
                                  std::size_t keep) {
    for (std::size_t length = 1; length + keep <= parts.size(); ++length) {
        std::vector<std::string> prefix(parts.begin(),
                                        parts.begin() + static_cast<std::ptrdiff_t>(length));
        if (staged.contains(prefix)) {
            return fileError("open", pathBelowFolder(folder, prefix),
                             std::make_error_code(std::errc::not_a_directory));
        }
    }
    return std::nullopt;
}

// Steps of one theme download that depend on the answer's status, taken when its body starts (or
// when it ends, for an empty body).
struct ThemeDownload {
    const Site* site = nullptr;
    bool started = false;
    std::uint64_t received = 0;
    // Set when the download ends early: the error to give, or none for a missing program folder.
    std::optional<UpdateStatus> outcome;
    fs::path destination;
    std::optional<TemporaryFile> archive;
};

void startSaving(ThemeDownload& download, long status) {
    download.started = true;
    if (status != 200) {
        download.outcome = packageFailure(makeError(
            "failed to download theme zip, received non-200 status: " + std::to_string(status)));
        return;
    }
    updateStatus("Succesfully downloaded new theme");
    if (!download.site->ProgramFolder) {
        updateStatus(noProgramFolderMessage);
        download.outcome = UpdateStatus{};
        return;
    }
    download.destination = themeFolderIn(*download.site->ProgramFolder);
    printLine("Using theme-path: " + pathToUtf8(download.destination));
    if (Status created = createDirectories(download.destination); !created) {
        download.outcome =
            ourFailure(wrapError("failed to create theme directory: ", created.error()));
        return;
    }
    Result<TemporaryFile> file = createTemporaryFile(themeArchivePrefix, archiveSuffix);
    if (!file) {
        download.outcome = ourFailure(wrapError("failed to create temporary file: ", file.error()));
        return;
    }
    download.archive.emplace(std::move(*file));
}

// Whether the archive stays within the extraction limits, judged on the entry count and the
// sizes that its central directory states, before anything is written: no entry is ever copied
// past its stated size, so the stated sizes bound what is written, and an archive over a limit
// leaves the theme folder as it was. Entries whose information cannot be read are left to the
// extraction, which refuses them.
Status withinLimits(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count > 0 && static_cast<std::uint64_t>(count) > maxThemeEntries) {
        return fail("the archive holds " + std::to_string(count) +
                    " entries, more than the limit of " + std::to_string(maxThemeEntries));
    }
    std::uint64_t total = 0;
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_SIZE) == 0) {
            continue;
        }
        if (stat.size > maxThemeEntryBytes) {
            return fail("entry \"" + std::string(stat.name != nullptr ? stat.name : "") +
                        "\" inflates to " + sizeText(stat.size) + ", more than the limit of " +
                        sizeText(maxThemeEntryBytes) + " for one entry");
        }
        total += stat.size;
        if (total > maxThemeExtractionBytes) {
            return fail("the entries inflate to more than the limit of " +
                        sizeText(maxThemeExtractionBytes) + " for a whole theme");
        }
    }
    return {};
}

// The archive's entries extracted one by one; what failed, and on whose side.
UpdateStatus unzipInto(const fs::path& archivePath, const fs::path& destination);

}  // namespace

fs::path themeFolderIn(const fs::path& programFolder) {
    return joinPath(programFolder, themeFolder);
}

bool isThemeArchiveName(std::string_view name) {
    if (!name.starts_with(themeArchivePrefix) || !name.ends_with(archiveSuffix)) {
        return false;
    }
    const std::string_view digits = name.substr(
        themeArchivePrefix.size(), name.size() - themeArchivePrefix.size() - archiveSuffix.size());
    // The decimal digits of a 32-bit number, as createTemporaryFile writes them.
    return !digits.empty() && digits.size() <= 10 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::stoull(std::string(digits)) <= 0xFFFFFFFFull;
}

UpdateStatus updateThemePackage(const Site& site, const ResponseData& answer) {
    const std::string address = siteAddress(site, "/theme/" + answer.Theme.File);
    updateStatus("Requesting download of: " + address);

    ThemeDownload download;
    download.site = &site;
    Result<long> status =
        httpGetStream(site.Client, address, [&download, &site](long code, std::string_view chunk) {
            if (!download.started) {
                startSaving(download, code);
            }
            if (download.outcome) {
                return Status(fail("theme download ended early"));  // stops the transfer
            }
            const std::uint64_t limit = site.Client.Limits.ThemeArchiveBytes;
            download.received += chunk.size();
            if (download.received > limit) {
                // The package's own size: fetching it again would end the same way.
                download.outcome = packageFailure(wrapError(
                    "failed to download theme zip: ", limitError("the theme archive", limit)));
                return Status(fail("theme download ended early"));
            }
            if (Status written = writeToFile(download.archive->File, chunk); !written) {
                download.outcome =
                    ourFailure(wrapError("failed to save theme zip file: ", written.error()));
                return written;
            }
            return Status{};
        });
    if (download.outcome) {
        return *download.outcome;
    }
    if (!status) {
        // Once the body has begun, a transfer that breaks off is a failure to save it.
        return ourFailure(wrapError(
            download.started ? "failed to save theme zip file: " : "failed to download theme zip: ",
            status.error()));
    }
    if (!download.started) {
        startSaving(download, *status);  // an empty body never reached the sink
        if (download.outcome) {
            return *download.outcome;
        }
    }

    OutputFile& file = download.archive->File;
    updateStatus("Successfully saved theme to temporary location: " + pathToUtf8(file.Path));
    if (Status rewound = rewindFile(file); !rewound) {
        return ourFailure(
            wrapError("failed to reset file pointer for unzipping: ", rewound.error()));
    }
    if (UpdateStatus extracted = unzipInto(file.Path, download.destination); !extracted) {
        return std::unexpected(UpdateFailure{
            wrapError("failed to unzip theme: ", extracted.error().Cause), extracted.error().Side});
    }
    updateStatus("Successfully extracted theme to: " + pathToUtf8(download.destination));
    return {};
}

Status downloadAndUnzipTheme(const Site& site, const ResponseData& answer) {
    if (UpdateStatus updated = updateThemePackage(site, answer); !updated) {
        return std::unexpected(std::move(updated.error().Cause));
    }
    return {};
}

Status unzipFile(const fs::path& archivePath, const fs::path& destination) {
    if (UpdateStatus extracted = unzipInto(archivePath, destination); !extracted) {
        return std::unexpected(std::move(extracted.error().Cause));
    }
    return {};
}

namespace {

UpdateStatus unzipInto(const fs::path& archivePath, const fs::path& destination) {
    int code = 0;
    Archive archive(zip_open(archivePathText(archivePath).c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zipErrorText(&error);
        zip_error_fini(&error);
        // Reading the temporary file is ours to fail; anything else is the archive's.
        Error cause = wrapError("failed to open zip file: ", makeError(std::move(text)));
        const bool ours = code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_SEEK ||
                          code == ZIP_ER_MEMORY;
        return ours ? ourFailure(std::move(cause)) : packageFailure(std::move(cause));
    }

    if (Status bounded = withinLimits(archive.get()); !bounded) {
        return packageFailure(bounded.error());
    }

    // Containment is decided on the cleaned absolute folder, which is also what messages show.
    std::error_code noCurrentFolder;
    fs::path absolute = fs::absolute(destination, noCurrentFolder);
    const fs::path folderPath = (noCurrentFolder ? destination : absolute).lexically_normal();
    const std::string folderText = pathToUtf8(folderPath);
    ContainedFolder folder = containedFolder(folderPath);
    CopyBuffers buffers;
    // Every file is written beside its target first and renamed over it only once the whole
    // archive has come out: a failure anywhere leaves the theme as it was, never half old and
    // half new, and a power cut leaves each file old or new.
    StagedFiles staged;
    std::set<std::vector<std::string>> stagedParts;

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto at = static_cast<zip_uint64_t>(index);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), at, 0, &stat) != 0 || stat.name == nullptr) {
            return packageFailure(
                wrapError("failed to open file in zip #" + std::to_string(index) + ": ",
                          makeError(zipErrorText(zip_get_error(archive.get())))));
        }
        const std::string name = stat.name;

        Result<std::vector<std::string>> parts = partsBelow(folderText, name);
        if (!parts) {
            return packageFailure(wrapError("refusing entry \"" + name + "\": ", parts.error()));
        }

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive.get(), at, 0, &system, &attributes);
        const bool directory = isDirectoryEntry(name, system, attributes);
        if (std::optional<Error> taken =
                fileOnTheWay(stagedParts, folderPath, *parts, directory ? 0 : 1)) {
            if (directory) {
                continue;  // as for any folder that cannot be made: shown at the files inside
            }
            return ourFailure(wrapError(
                "failed to create file " + pathToUtf8(pathBelowFolder(folderPath, *parts)) + ": ",
                *taken));
        }
        if (directory) {
            (void)createFoldersBelow(folder, *parts);  // a failure shows at the files inside
            continue;
        }

        const std::string target = pathToUtf8(pathBelowFolder(folderPath, *parts));
        // Its folders are made on the way; a failure there shows as this open failing.
        Result<OutputFile> file = createFileBelow(folder, *parts);
        if (!file) {
            return ourFailure(wrapError("failed to create file " + target + ": ", file.error()));
        }

        // libzip may know more methods (bzip2, xz) than the theme format allows.
        if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) {
            return packageFailure(wrapError(
                "failed to open file in zip " + name + ": ",
                makeError("unsupported compression method " + std::to_string(stat.comp_method))));
        }
        const bool deflated = stat.comp_method == ZIP_CM_DEFLATE;
        ArchiveEntry entry(zip_fopen_index(archive.get(), at, deflated ? ZIP_FL_COMPRESSED : 0));
        if (!entry) {
            return packageFailure(wrapError("failed to open file in zip " + name + ": ",
                                            makeError(zipErrorText(zip_get_error(archive.get())))));
        }

        updateStatus("Extracting: " + name);
        EntryCopy copy;
        copy.Stated = stat.size;
        Status copied = deflated ? copyDeflated(entry.get(), *file, copy, stat.crc, buffers)
                                 : copyStored(entry.get(), *file, copy, buffers);
        if (copied) {
            copied = stageOutputFile(*file, staged);
            copy.WriteFailed = !copied;
            stagedParts.insert(*parts);
        }
        if (!copied) {
            Error cause = wrapError("failed to copy contents to " + target + ": ", copied.error());
            return copy.WriteFailed ? ourFailure(std::move(cause))
                                    : packageFailure(std::move(cause));
        }
    }
    if (Status placed = putStagedFiles(folder, staged); !placed) {
        return ourFailure(
            wrapError("failed to put the extracted files in place: ", placed.error()));
    }
    return {};
}

}  // namespace

}  // namespace tolvane
