// The atomic replace: what only Windows does (UTF-16 names, sharing modes).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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
