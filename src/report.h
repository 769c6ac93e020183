// Reporting: the status line, the debug log and standard output.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tolvane {

// Switched on once at start by the argument "debug" (startDebugLog); nothing switches it off.
extern bool debugLogging;

// Switches the debug log on. A log grown past 10 MiB is first moved aside to
// "zel-tolvane.log.1" (replacing the one there), so that a shortcut left on "debug" never fills
// a disk: at most two generations are kept. A failed move is printed, and the log goes on.
void startDebugLog();

// Where the window shows status messages. The window registers it before it is shown; it is
// called on the thread that reports and must hand the text over to the window's own thread.
using StatusSink = std::function<void(std::string)>;
void setStatusSink(StatusSink sink);

// Status line (when a window registered a sink), then the debug log, then standard output.
void updateStatus(std::string_view message);

// One time-stamped entry in "zel-tolvane.log" in the working directory, when debug logging is
// on. The file is opened, appended to and closed for every entry.
void logDebug(std::string_view message);

// Standard output is a record that scripts read: every write goes out at once, in program order.
void printLine(std::string_view line);
void printText(std::string_view text);

// "[YYYY-MM-DD hh:mm:ss] message\n" for a broken-down local time.
std::string formatLogEntry(const LocalTime& time, std::string_view message);

}  // namespace tolvane
