// Starting another program: what only a POSIX system does (signals, descriptors).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/programs.h"
#include "scratch.h"

using namespace tolvane;
namespace fs = std::filesystem;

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
        ProgramResult ended = executeFile("/bin/sh", folder.path(), {"-c", c.script});
        if (*c.error == '\0') {
            EXPECT_TRUE(ended.has_value()) << ended.error().error.message;
        } else {
            ASSERT_FALSE(ended.has_value());
            EXPECT_EQ(ended.error().error.message, c.error);
            EXPECT_TRUE(ended.error().started);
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

    // The descriptors are listed by a plain command: while a pipeline or a redirection is set
    // up, the shell itself briefly holds more descriptors, which a listing could catch.
    const std::string script =
        "exec >\"$RECORD\" 2>&1; pwd -P; wc -c; echo \"$ZEL_TOLVANE_TEST_MARK\"; "
        "printf '%s|' \"$@\"; echo; ls /proc/$$/fd";
    tolvane::test::EnvironmentVariable recordPath("RECORD", record.c_str());
    // Our own standard input holds data meanwhile, which the program must not see.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::write(pipeEnds[1], "data", 4), 4);
    ::close(pipeEnds[1]);
    int ownInput = ::dup(STDIN_FILENO);
    ::dup2(pipeEnds[0], STDIN_FILENO);
    ::close(pipeEnds[0]);
    ProgramResult ended = executeFile("/bin/sh", workingDirectory, {"-c", script, "sh", "a b", ""});
    ::dup2(ownInput, STDIN_FILENO);
    ::close(ownInput);
    ::close(leaked);

    ASSERT_TRUE(ended.has_value()) << ended.error().error.message;
    EXPECT_EQ(tolvane::test::readFile(record),
              fs::canonical(workingDirectory).string() + "\n0\ninherited\na b||\n0\n1\n2\n");
}

TEST(ExecuteFile, NamesTheProgramThatCouldNotStart) {
    tolvane::test::ScratchFolder folder;
    fs::path missing = folder / "Tolvane.exe";
    ProgramResult ended = executeFile(missing, folder.path(), {});
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().error.message,
              "start " + missing.string() + ": no such file or directory");
    EXPECT_FALSE(ended.error().started);

    fs::path notExecutable = folder / "notes.txt";
    tolvane::test::writeFile(notExecutable, "#!/bin/sh\n");
    ended = executeFile(notExecutable, folder.path(), {});
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().error.message,
              "start " + notExecutable.string() + ": permission denied");
    EXPECT_FALSE(ended.error().started);
}
