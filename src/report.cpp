// The status line, the debug log and standard output.
#include "report.h"

#include <cstdint>
#include <filesystem>
#include <utility>

#include "platform/environment.h"
#include "platform/files.h"

namespace tolvane {

bool debugLogging = false;

namespace {

// Built on first use, so a sink can be registered even while other globals are still being
// initialised. It starts out empty.
StatusSink& statusSink() {
    static StatusSink sink;
    return sink;
}

// Keeps the last two decimal digits of a non-negative value, padded with a zero: 7 gives "07".
void appendTwoDigits(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

void setStatusSink(StatusSink sink) {
    statusSink() = std::move(sink);
}

std::string formatLogEntry(const LocalTime& time, std::string_view message) {
    std::string entry;
    // 22 characters of stamp, from "[" through the space after "]", plus the closing line feed.
    entry.reserve(23 + message.size());
    entry += '[';
    // The year goes out as two pairs: 2024 becomes 20 and 24.
    appendTwoDigits(entry, time.year / 100);
    appendTwoDigits(entry, time.year % 100);
    entry += '-';
    appendTwoDigits(entry, time.month);
    entry += '-';
    appendTwoDigits(entry, time.day);
    entry += ' ';
    appendTwoDigits(entry, time.hour);
    entry += ':';
    appendTwoDigits(entry, time.minute);
    entry += ':';
    appendTwoDigits(entry, time.second);
    entry += "] ";
    entry += message;
    entry += '\n';
    return entry;
}

void startDebugLog() {
    // A repeated call ends here, so the size is checked only when logging is switched on, not as
    // entries are added.
    if (debugLogging) {
        return;
    }
    debugLogging = true;
    constexpr std::uintmax_t largest = 10 * 1024 * 1024;
    const std::filesystem::path log = "zel-tolvane.log";
    // A log that cannot be examined, such as one not yet created, is left alone, as is one of
    // exactly 10 MiB.
    if (Result<FileInfo> info = fileInfo(log); info && !info->isDirectory && info->size > largest) {
        if (Status moved = renameFile(log, "zel-tolvane.log.1"); !moved) {
            // Straight to standard output, as the log's other failures.
            printLine("Could not rotate log file: " + moved.error().message);
        }
    }
}

void logDebug(std::string_view message) {
    if (!debugLogging) {
        return;
    }
    auto appended = appendToFile("zel-tolvane.log", formatLogEntry(localTimeNow(), message));
    if (!appended) {
        // Straight to standard output: a failing log must never feed itself.
        const char* prefix = appended.error().step == FileStep::open
                                 ? "Could not open log file: "
                                 : "Could not write to log file: ";
        printLine(prefix + appended.error().error.message);
    }
}

void updateStatus(std::string_view message) {
    // An empty std::function tests false; calling it would throw, so without a sink the message
    // goes only to the log and standard output.
    if (const StatusSink& sink = statusSink()) {
        sink(std::string(message));
    }
    logDebug(message);
    printLine(message);
}

void printLine(std::string_view line) {
    // Text and line feed are joined first so that they go out in a single write.
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes += line;
    bytes += '\n';
    writeStandardOutput(bytes);
}

void printText(std::string_view text) {
    writeStandardOutput(text);
}

}  // namespace tolvane
