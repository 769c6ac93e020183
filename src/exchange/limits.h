// How much the applet takes from the provisioning server at most. Each limit lies far above any
// real provisioning data and far below what would exhaust a desktop's memory or disk, and each
// is checked while the bytes arrive, so that a hostile or broken answer (a gzip bomb, an archive
// entry that inflates without end) is refused before it costs more than the limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace tolvane {

inline constexpr std::uint64_t KiB = 1024;
inline constexpr std::uint64_t MiB = 1024 * KiB;
inline constexpr std::uint64_t GiB = 1024 * MiB;

// The provisioning answer after gzip is undone, held whole in memory for decoding: a company
// phonebook of a million contacts is about 200 MB, so 256 MiB still reads it, while the memory
// it takes stays within a few hundred MB.
inline constexpr std::uint64_t maxAnswerBytes = 256 * MiB;

// The translation table after gzip, held whole in memory: a softphone's few thousand terms in a
// hundred languages are a few MB.
inline constexpr std::uint64_t maxLanguageTableBytes = 64 * MiB;

// The theme archive as downloaded into its temporary file: pictures, style sheets and sounds
// of one softphone skin are tens of MB.
inline constexpr std::uint64_t maxThemeArchiveBytes = 512 * MiB;

// What one theme entry inflates to, and what all of them inflate to together: a disk filled
// through the theme folder would stop the softphone and everything else of the user.
inline constexpr std::uint64_t maxThemeEntryBytes = 1 * GiB;
inline constexpr std::uint64_t maxThemeExtractionBytes = 1 * GiB;

// Entries in one theme archive: each makes a file and a status line; a skin has hundreds, and
// this is a hundred times that.
inline constexpr std::uint64_t maxThemeEntries = 50000;

// The limits in force for the downloads of one client. Tests lower them to stay cheap. The
// extraction limits need no lowering: they are checked on the sizes an archive states, which a
// small archive can state as large.
struct DownloadLimits {
    std::uint64_t AnswerBytes = maxAnswerBytes;
    std::uint64_t LanguageTableBytes = maxLanguageTableBytes;
    std::uint64_t ThemeArchiveBytes = maxThemeArchiveBytes;
};

// "256 MiB", "64 KiB", "1000 bytes": a limit as a user reads it in an error.
std::string sizeText(std::uint64_t bytes);

// "<what> is larger than its limit of <limit>": the error of every size limit.
Error limitError(std::string_view what, std::uint64_t limit);

// Appends `chunk` to `body`, or gives limitError(what, limit) and leaves `body` as it was when
// that would take it past `limit`. The buffer grows by doubling up to the limit itself, so that a
// body near the limit never holds much more memory than the limit.
Status appendWithinLimit(std::string& body, std::string_view chunk, std::uint64_t limit,
                         std::string_view what);

}  // namespace tolvane
