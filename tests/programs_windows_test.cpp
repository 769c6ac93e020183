// Starting programs: what only Windows does (UTF-16 names and command lines, 32-bit exit codes),
// with a small program of our own as the child.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/programs.h"
#include "scratch.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

// A folder name with letters from outside the system's ANSI code page, which only the UTF-16
// functions of Windows can name.
constexpr const char* foreignName = "Tölvane Grüße 日本語 Ωμέγα";

std::vector<std::string> recordLines(const fs::path& record) {
    std::vector<std::string> lines;
    std::string text = test::readFile(record);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The probe program, copied to `folder` as Tolvane.exe, so that it has a program folder of its own.
fs::path installProbe(const fs::path& folder) {
    fs::create_directories(folder);
    fs::path program = folder / "Tolvane.exe";
    fs::copy_file(TOLVANE_CHILD_PROBE, program, fs::copy_options::overwrite_existing);
    return program;
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace

TEST(ExecuteFile, TellsTheExitCodeInDecimalOrHexadecimal) {
    test::ScratchFolder scratch;
    const fs::path program = installProbe(scratch / "program");
    struct Case {
        const char* code;
        const char* error;  // empty: success
    };
    const Case cases[] = {
        {"0", ""},
        {"3", "exit status 3"},
        {"65535", "exit status 65535"},
        {"65536", "exit status 0x10000"},
        {"3221225477", "exit status 0xc0000005"},  // what an access violation ends a program with
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ProgramResult ended =
            executeFile(program, scratch.path(), {pathToUtf8(scratch / "record"), c.code});
        if (*c.error == '\0') {
            EXPECT_TRUE(ended.has_value()) << ended.error().error.message;
        } else {
            ASSERT_FALSE(ended.has_value());
            EXPECT_EQ(ended.error().error.message, c.error);
            EXPECT_TRUE(ended.error().started);
        }
        EXPECT_TRUE(fs::exists(scratch / "record")) << "the program ran";
        fs::remove(scratch / "record");
    }
}

TEST(ExecuteFile, NamesTheProgramThatCouldNotStart) {
    test::ScratchFolder scratch;
    struct Case {
        fs::path program;
        DWORD error;
    };
    const Case cases[] = {
        {scratch.path() / "Tolvane.exe", ERROR_FILE_NOT_FOUND},
        {scratch.path() / pathFromUtf8(foreignName) / "Tolvane.exe", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        ProgramResult ended = executeFile(c.program, scratch.path(), {});
        ASSERT_FALSE(ended.has_value());
        EXPECT_FALSE(ended.error().started);
        EXPECT_EQ(ended.error().error.message,
                  "start " + pathToUtf8(c.program) + ": " +
                      systemErrorText(
                          std::error_code(static_cast<int>(c.error), std::system_category())));
    }
}

// The working directory, empty standard input, our environment and the arguments exactly as
// given, through names that only UTF-16 can carry, from a program folder named the same way.
TEST(ExecuteFile, StartsTheProgramWithWhatItShouldHave) {
    test::ScratchFolder scratch;
    const fs::path programFolder = scratch.path() / pathFromUtf8(foreignName);
    const fs::path program = installProbe(programFolder);
    const fs::path workingDirectory = scratch.path() / pathFromUtf8("работа ünd 作業");
    fs::create_directories(workingDirectory);
    const fs::path record = workingDirectory / pathFromUtf8("récord.txt");
    test::EnvironmentVariable mark("ZEL_TOLVANE_TEST_MARK", "geërfd 継承");

    const std::vector<std::string> arguments = {
        "plain",
        "a b",
        "",
        "Grüße 日本語",
        "say \"hi\"",
        "trailing\\",
        "C:\\Program Files\\",
        "back\\\\slash \\\"quoted\\\"",
        "\t",
    };
    std::vector<std::string> given = {pathToUtf8(record), "0"};
    given.insert(given.end(), arguments.begin(), arguments.end());

    // Our own standard input holds data meanwhile, which the program must not see.
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    Handle reading(readEnd);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writeEnd, "data", 4, &written, nullptr));
    CloseHandle(writeEnd);
    HANDLE ownInput = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, readEnd);
    ProgramResult ended = executeFile(program, workingDirectory, given);
    SetStdHandle(STD_INPUT_HANDLE, ownInput);
    ASSERT_TRUE(ended.has_value()) << ended.error().error.message;

    std::string joined;
    for (const std::string& argument : arguments) {
        joined += argument + "|";
    }
    const std::vector<std::string> expected = {
        pathToUtf8(fs::canonical(programFolder)),
        pathToUtf8(fs::canonical(workingDirectory)),
        "0",
        "geërfd 継承",
        joined,
    };
    EXPECT_EQ(recordLines(record), expected);
}
