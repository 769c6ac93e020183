// Paths, files and starting programs: what only a POSIX system does (file modes, resource
// limits, signals, descriptors).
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
#include "platform.h"
#include "scratch.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

using test::CreationMask;
using test::folderListing;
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
TEST(ReplaceFile, KeepsTheModeOfAnExistingFile) {
    struct Case {
        mode_t mask;
        mode_t existing;  // 0: no file yet
        mode_t after;
    };
    const Case cases[] = {
        {022, 0600, 0600}, {022, 0640, 0640}, {077, 0644, 0644}, {077, 0664, 0664},
        {022, 0, 0644},    {027, 0, 0640},    {077, 0, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::oct << "mask " << c.mask << ", file " << c.existing);
        tolvane::test::ScratchFolder folder;
        fs::path target = folder / "zel_tolvane.config";
        if (c.existing != 0) {
            tolvane::test::writeFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), c.existing), 0);
        }
        CreationMask mask(c.mask);
        ASSERT_TRUE(replaceFile(target, "new").has_value());
        EXPECT_EQ(modeOf(target), c.after);
        EXPECT_EQ(tolvane::test::readFile(target), "new");
        EXPECT_EQ(folderListing(folder.path()), std::vector<std::string>{"zel_tolvane.config"});
    }
}

// ---- Starting another program ----

TEST(ExecuteFile, TellsHowTheProgramEnded) {
    tolvane::test::ScratchFolder folder;
    struct Case {
        const char* script;
        const char* error;  // empty: success
    };
    const Case cases[] = {
        {"exit 0", ""},
        {"exit 3", "exit status 3"},
        {"exit 255", "exit status 255"},
        {"kill -KILL $$", "terminated by signal 9 (Killed)"},
        {"kill -TERM $$", "terminated by signal 15 (Terminated)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Status ended = executeFile("/bin/sh", folder.path(), {"-c", c.script});
        if (*c.error == '\0') {
            EXPECT_TRUE(ended.has_value()) << ended.error().message;
        } else {
            ASSERT_FALSE(ended.has_value());
            EXPECT_EQ(ended.error().message, c.error);
        }
    }
}

// The working directory, empty standard input, our environment, the arguments as given, and no
// descriptor of ours beyond the three standard ones, even one opened without close-on-exec.
TEST(ExecuteFile, StartsTheProgramWithOnlyWhatItShouldHave) {
    tolvane::test::ScratchFolder folder;
    fs::path workingDirectory = folder / "program folder";
    fs::create_directory(workingDirectory);
    tolvane::test::EnvironmentVariable mark("ZEL_TOLVANE_TEST_MARK", "inherited");
    int leaked = ::open((folder / "open-file").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 0);
    fs::path record = folder / "record";

    // The descriptors are listed by ls in the program's place (exec), so that no pipe of the
    // shell's is open while they are read; ls's own reading of the folder is the one above 2.
    const std::string script =
        "exec >\"$RECORD\" 2>&1; pwd -P; wc -c; echo \"$ZEL_TOLVANE_TEST_MARK\"; "
        "printf '%s|' \"$@\"; echo; exec ls /proc/self/fd";
    tolvane::test::EnvironmentVariable recordPath("RECORD", record.c_str());
    // Our own standard input holds data meanwhile, which the program must not see.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::write(pipeEnds[1], "data", 4), 4);
    ::close(pipeEnds[1]);
    int ownInput = ::dup(STDIN_FILENO);
    ::dup2(pipeEnds[0], STDIN_FILENO);
    ::close(pipeEnds[0]);
    Status ended = executeFile("/bin/sh", workingDirectory, {"-c", script, "sh", "a b", ""});
    ::dup2(ownInput, STDIN_FILENO);
    ::close(ownInput);
    ::close(leaked);

    ASSERT_TRUE(ended.has_value()) << ended.error().message;
    EXPECT_EQ(tolvane::test::readFile(record),
              fs::canonical(workingDirectory).string() + "\n0\ninherited\na b||\n0\n1\n2\n3\n");
}

TEST(ExecuteFile, NamesTheProgramThatCouldNotStart) {
    tolvane::test::ScratchFolder folder;
    fs::path missing = folder / "Tolvane.exe";
    Status ended = executeFile(missing, folder.path(), {});
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().message, "start " + missing.string() + ": no such file or directory");

    fs::path notExecutable = folder / "notes.txt";
    tolvane::test::writeFile(notExecutable, "#!/bin/sh\n");
    ended = executeFile(notExecutable, folder.path(), {});
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().message, "start " + notExecutable.string() + ": permission denied");
}
