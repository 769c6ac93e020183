// The atomic replace: what only a POSIX system does (file modes, resource limits).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_modes.h"
#include "platform/files.h"
#include "scratch.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

using test::folderListing;

using test::CreationMask;
using test::modeOf;

}  // namespace

// A file that cannot grow (a file size limit, which binds root too) fails the write: the old
// content stays and the partly written temporary file is gone. The limit is set in a child process
// so that it binds nothing else.
TEST(ReplaceFile, AFailedWriteKeepsTheOldContentAndLeavesNoTemporaryFile) {
    tolvane::test::ScratchFolder folder;
    fs::path target = folder / "zel_tolvane.config";
    tolvane::test::writeFile(target, "old content");

    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto replaced = replaceFile(target, std::string(64 * 1024, 's'));
        bool asExpected = !replaced.has_value() && replaced.error().step == FileStep::write &&
                          replaced.error().error.message.ends_with(": file too large");
        ::_exit(asExpected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should fail with \"file too large\"";
    EXPECT_EQ(folderListing(folder.path()), std::vector<std::string>{"zel_tolvane.config"});
    EXPECT_EQ(tolvane::test::readFile(target), "old content");
}

// An existing file keeps its mode whatever the creation mask; a new one gets 0666 less the mask.
// A file for its owner alone is 0600, new or old, whatever the mask.
TEST(ReplaceFile, KeepsTheModeOfAnExistingFile) {
    struct Case {
        mode_t mask;
        mode_t existing;  // 0: no file yet
        mode_t after;
        FileReaders readers = FileReaders::asBefore;
    };
    const Case cases[] = {
        {022, 0600, 0600},
        {022, 0640, 0640},
        {077, 0644, 0644},
        {077, 0664, 0664},
        {022, 0, 0644},
        {027, 0, 0640},
        {077, 0, 0600},
        {000, 0, 0600, FileReaders::ownerOnly},
        {000, 0666, 0600, FileReaders::ownerOnly},
        {022, 0400, 0600, FileReaders::ownerOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::oct << "mask " << c.mask << ", file " << c.existing << ", "
                     << (c.readers == FileReaders::ownerOnly ? "owner only" : "as before"));
        tolvane::test::ScratchFolder folder;
        fs::path target = folder / "zel_tolvane.config";
        if (c.existing != 0) {
            tolvane::test::writeFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), c.existing), 0);
        }
        CreationMask mask(c.mask);
        ASSERT_TRUE(replaceFile(target, "new", c.readers).has_value());
        EXPECT_EQ(modeOf(target), c.after);
        EXPECT_EQ(tolvane::test::readFile(target), "new");
        EXPECT_EQ(folderListing(folder.path()), std::vector<std::string>{"zel_tolvane.config"});
    }
}

// The sweep walks the folders below, but never through a link: what lies elsewhere is not its to
// remove, whatever its name.
TEST(RemoveStaleFiles, NeverFollowsALink) {
    tolvane::test::ScratchFolder scratch;
    const fs::path theme = scratch / "theme";
    fs::create_directories(theme / "img");
    fs::create_directories(scratch / "outside");
    tolvane::test::writeFile(scratch / "outside" / "x.png.1.tmp", "elsewhere");
    tolvane::test::writeFile(theme / "img" / "y.png.2.tmp", "left behind");
    fs::create_directory_symlink(scratch / "outside", theme / "link");
    fs::create_symlink(scratch / "outside" / "x.png.1.tmp", theme / "z.png.3.tmp");

    Sweep sweep = removeStaleFiles(
        theme, "", [](std::string_view name) { return isBesideName(name); },
        std::chrono::seconds(0), true);
    EXPECT_TRUE(sweep.Failures.empty());
    EXPECT_EQ(sweep.Removed, std::vector<fs::path>{theme / "img" / "y.png.2.tmp"});
    EXPECT_EQ(tolvane::test::readFile(scratch / "outside" / "x.png.1.tmp"), "elsewhere");
    EXPECT_TRUE(fs::is_symlink(theme / "z.png.3.tmp"));
}
