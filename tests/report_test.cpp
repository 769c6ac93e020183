// The debug log's format and file handling, and the status line's channels.
#include "report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/environment.h"
#include "platform/system.h"
#include "scratch.h"

using namespace tolvane;
using tolvane::test::ScratchFolder;
using tolvane::test::WorkingDirectory;

namespace {

// Switches the global flag on for one scope. The destructor also runs when a fatal assertion
// returns early, so later tests start with logging off. It sets false and does not restore an
// earlier value.
struct DebugLoggingOn {
    DebugLoggingOn() { debugLogging = true; }
    ~DebugLoggingOn() { debugLogging = false; }
};

}  // namespace

TEST(LogEntry, TimestampIsZeroPaddedLocalTime) {
    struct Case {
        LocalTime time;
        std::string_view message;
        std::string_view entry;
    };
    // The year 987 shows padding to four digits. An empty message still leaves the blank after the
    // bracket, and a line break inside a message goes through as it is, without a second
    // timestamp.
    const Case cases[] = {
        {{2026, 1, 2, 3, 4, 5}, "hello", "[2026-01-02 03:04:05] hello\n"},
        {{2026, 12, 31, 23, 59, 59}, "", "[2026-12-31 23:59:59] \n"},
        {{987, 6, 7, 0, 0, 0}, "two\nlines", "[0987-06-07 00:00:00] two\nlines\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatLogEntry(c.time, c.message), c.entry);
    }
}

TEST(LogDebug, WritesNothingWhenDebugIsOff) {
    ScratchFolder folder;
    // The log's name is relative, so the working directory decides where the file lands. Being
    // declared after the folder, this object is destroyed before it.
    WorkingDirectory cwd(folder.path());
    ::testing::internal::CaptureStdout();
    // Nothing here sets the flag: the test relies on the others having left it off.
    logDebug("quiet");
    updateStatus("still shown");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "still shown\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "zel-tolvane.log"));
}

TEST(LogDebug, AppendsToTheFileInTheWorkingDirectory) {
    ScratchFolder folder;
    test::writeFile(folder / "zel-tolvane.log", "earlier run\n");
    WorkingDirectory cwd(folder.path());
    DebugLoggingOn on;
    logDebug("first");
    logDebug("second\nline");
    logDebug("");

    std::string log = test::readFile(folder / "zel-tolvane.log");
    // regex_match has to cover the whole file, so lost earlier content or an extra line fails as
    // well. The clock is not fixed, hence digits in place of a known time.
    std::regex expected(
        "earlier run\n"
        "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] first\n"
        "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] second\nline\n"
        "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \n");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST(LogDebug, ReportsAnUnopenableLogOnStandardOutputAndCarriesOn) {
    ScratchFolder folder;
    // A folder under the log's own name makes the open fail without depending on file permissions.
    std::filesystem::create_directory(folder / "zel-tolvane.log");
    WorkingDirectory cwd(folder.path());
    DebugLoggingOn on;
    ::testing::internal::CaptureStdout();
    updateStatus("progress");
    updateStatus("more");
    // The reason is the system's own: Windows refuses to open a folder as a file outright.
    const std::string failed = std::string("Could not open log file: open zel-tolvane.log: ") +
                               (isWindows ? "permission denied" : "is a directory") + "\n";
    // The complaint comes before each status text: the log is tried first, and a failed open is
    // tried again at the next call.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), failed + "progress\n" + failed + "more\n");
}

TEST(UpdateStatus, FeedsTheSinkTheLogAndStandardOutput) {
    ScratchFolder folder;
    WorkingDirectory cwd(folder.path());
    DebugLoggingOn on;
    std::vector<std::string> shown;
    // The sink holds a reference to a local vector, so it must be removed before the test returns.
    setStatusSink([&shown](std::string text) { shown.push_back(std::move(text)); });
    ::testing::internal::CaptureStdout();
    updateStatus("Generating provisioning request");
    updateStatus("");
    std::string out = ::testing::internal::GetCapturedStdout();
    setStatusSink(nullptr);

    // An empty status is passed on like any other: an empty string to the sink, a bare line break
    // to standard output and an entry without text to the log.
    EXPECT_EQ(shown, (std::vector<std::string>{"Generating provisioning request", ""}));
    EXPECT_EQ(out, "Generating provisioning request\n\n");
    std::string log = test::readFile(folder / "zel-tolvane.log");
    EXPECT_NE(log.find("] Generating provisioning request\n"), std::string::npos);
    EXPECT_TRUE(log.ends_with("] \n"));
}

// A log left on "debug" never fills a disk: past 10 MiB it is moved aside at the next start,
// replacing the generation before it, and the new entries begin a new file.
TEST(StartDebugLog, MovesALogPastTenMebibytesAside) {
    // The limit itself still counts as small enough: 10485760 bytes stay, 10485761 are moved. The
    // last row checks that an older generation is left in place when there is nothing to move.
    struct Case {
        std::uintmax_t size;
        bool olderGeneration;
        bool movedAside;
    };
    constexpr std::uintmax_t limit = 10 * 1024 * 1024;
    const Case cases[] = {
        {limit, false, false},
        {limit + 1, false, true},
        {limit + 1, true, true},
        {0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.olderGeneration ? ", with .1" : ""));
        ScratchFolder folder;
        const std::string earlier(c.size, 'e');
        test::writeFile(folder / "zel-tolvane.log", earlier);
        if (c.olderGeneration) {
            test::writeFile(folder / "zel-tolvane.log.1", "the generation before");
        }
        WorkingDirectory cwd(folder.path());
        // The flag is not set by hand here: this call has to switch logging on, or the entry below
        // would never be written.
        startDebugLog();
        logDebug("new run");
        debugLogging = false;

        const std::string log = test::readFile(folder / "zel-tolvane.log");
        EXPECT_TRUE(log.ends_with("] new run\n"));
        if (c.movedAside) {
            // The timestamp has a fixed width, so any sample entry gives the right length, here 30
            // bytes. A log that stayed in place at the limit must then hold 10485760 + 30 bytes.
            EXPECT_EQ(log.size(), std::string("[2026-01-02 03:04:05] new run\n").size());
            // Compared inside EXPECT_TRUE so that a failure does not print two texts of ten
            // mebibytes.
            EXPECT_TRUE(test::readFile(folder / "zel-tolvane.log.1") == earlier);
        } else {
            EXPECT_EQ(log.size(), c.size + std::string("[2026-01-02 03:04:05] new run\n").size());
            EXPECT_EQ(std::filesystem::exists(folder / "zel-tolvane.log.1"), c.olderGeneration);
        }
    }
}
