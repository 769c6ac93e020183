// The atomic replace: what only Windows does (UTF-16 names, sharing modes).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "scratch.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

// A folder name with letters from outside the system's ANSI code page, which only the UTF-16
// functions of Windows can name.
constexpr const char* foreignName = "Tölvane Grüße 日本語 Ωμέγα";

using test::folderListing;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace

TEST(ReplaceFileOnWindows, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    test::ScratchFolder scratch;
    const fs::path folder = scratch.path() / pathFromUtf8(foreignName);
    fs::create_directories(folder);
    const fs::path target = folder / "zel_tolvane.config";
    ASSERT_TRUE(replaceFile(target, "first").has_value());
    ASSERT_TRUE(replaceFile(target, "second, longer").has_value());
    ASSERT_TRUE(replaceFile(target, "3rd").has_value());
    EXPECT_EQ(test::readFile(target), "3rd");
    EXPECT_EQ(folderListing(folder), std::vector<std::string>{"zel_tolvane.config"});
}

// Windows refuses to rename over a file that another program holds open without sharing delete
// access (as an editor or a virus scanner may): the old content stays, and so does nothing else.
TEST(ReplaceFileOnWindows, AFailedRenameKeepsTheOldContentAndLeavesNoTemporaryFile) {
    test::ScratchFolder scratch;
    const fs::path target = scratch / "zel_tolvane.config";
    test::writeFile(target, "old content");
    Handle held(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);

    auto replaced = replaceFile(target, "ZELTVC sealed secret");
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().step, FileStep::replace);
    EXPECT_TRUE(replaced.error().error.message.starts_with("rename " + pathToUtf8(target) + ": "))
        << replaced.error().error.message;
    held.reset();
    EXPECT_EQ(test::readFile(target), "old content");
    EXPECT_EQ(folderListing(scratch.path()), std::vector<std::string>{"zel_tolvane.config"});
}

namespace {

// Windows' own text for an error, as FormatMessage gives it: the oracle for the texts the applet
// reports, which must be these rather than the C library's.
std::string windowsText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) {
        text.pop_back();
    }
    std::string utf8 = pathToUtf8(fs::path(text));
    if (!utf8.empty() && utf8[0] >= 'A' && utf8[0] <= 'Z') {
        utf8[0] = static_cast<char>(utf8[0] - 'A' + 'a');
    }
    return utf8;
}

// Opens `target` as a scanner does, without sharing delete access, and lets go after `hold`.
std::thread holdFor(const fs::path& target, std::chrono::milliseconds hold) {
    HANDLE raw = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(raw, INVALID_HANDLE_VALUE);
    return std::thread([raw, hold] {
        std::this_thread::sleep_for(hold);
        CloseHandle(raw);
    });
}

}  // namespace

// Antivirus, the indexer and OneDrive hold a file for a moment after it changed: the replacement
// waits for that, and only a hold past about two seconds fails it, in Windows' own words.
TEST(ReplaceFileOnWindows, AFileHeldForAMomentIsReplacedAndOneHeldLongerNamesTheHold) {
    test::ScratchFolder scratch;
    const fs::path target = scratch / "zel_tolvane.config";
    test::writeFile(target, "old content");

    std::thread briefly = holdFor(target, std::chrono::milliseconds(500));
    auto replaced = replaceFile(target, "new content");
    briefly.join();
    ASSERT_TRUE(replaced.has_value()) << replaced.error().error.message;
    EXPECT_EQ(test::readFile(target), "new content");

    std::thread long_ = holdFor(target, std::chrono::seconds(4));
    const auto started = std::chrono::steady_clock::now();
    replaced = replaceFile(target, "newer content");
    const auto waited = std::chrono::steady_clock::now() - started;
    long_.join();
    ASSERT_FALSE(replaced.has_value());
    const std::string& message = replaced.error().error.message;
    EXPECT_TRUE(message.ends_with(windowsText(ERROR_SHARING_VIOLATION)) ||
                message.ends_with(windowsText(ERROR_ACCESS_DENIED)))
        << message;
    EXPECT_GE(waited, std::chrono::milliseconds(1800));
    EXPECT_LT(waited, std::chrono::milliseconds(3900));
    EXPECT_EQ(test::readFile(target), "new content");
    EXPECT_EQ(folderListing(scratch.path()), std::vector<std::string>{"zel_tolvane.config"});
}

// Windows lets a name hold an unpaired surrogate, which no UTF-8 text can: converting one never
// throws, and the save's sweep of old temporary files passes such a name over.
TEST(PathsOnWindows, NamesThatAreNoUnicodeNeitherThrowNorStopTheSave) {
    test::ScratchFolder scratch;
    const fs::path odd = scratch.path() / fs::path(std::wstring(L"odd\xD800name.tmp"));
    EXPECT_EQ(pathToUtf8(odd.filename()), "odd\xEF\xBF\xBDname.tmp");
    EXPECT_EQ(pathFromUtf8("bad\xFF byte").wstring(), L"bad\xFFFD byte");

    Handle made(CreateFileW(odd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (made.get() == INVALID_HANDLE_VALUE) {
        // Wine keeps names as UTF-8 on the host's file system, where such a name cannot be.
        GTEST_SKIP() << "this system cannot make a file whose name is no valid UTF-16";
    }
    made.reset();
    const fs::path target = scratch / "zel_tolvane.config";
    auto replaced = replaceFile(target, "content");
    ASSERT_TRUE(replaced.has_value()) << replaced.error().error.message;
    EXPECT_EQ(test::readFile(target), "content");
    EXPECT_TRUE(fs::exists(odd));
}
