// A program for the Windows tests of executeFile to start: it writes what it was given into the
// file named by its first argument and ends with the exit code its second argument asks for.
//
//     child-probe RECORD CODE [ARGUMENT...]
//
// The record is five lines: the program folder, the working directory, how many bytes standard
// input held, ZEL_TOLVANE_TEST_MARK from the environment, and the remaining arguments, each
// followed by "|".
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/programs.h"

using namespace tolvane;

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = commandLineArguments(argc, argv);
    if (arguments.size() < 2) {
        std::fputs("usage: child-probe RECORD CODE [ARGUMENT...]\n", stderr);
        return 2;
    }
    std::string record;
    auto folder = getExecutablePath();
    record += folder ? pathToUtf8(*folder) : "error: " + folder.error().message;
    record += '\n';
    std::error_code ec;
    record += pathToUtf8(std::filesystem::current_path(ec));
    record += '\n';
    std::size_t inputBytes = 0;
    char buffer[256];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin)) {
        inputBytes += got;
    }
    record += std::to_string(inputBytes);
    record += '\n';
    record += getEnvironmentVariable("ZEL_TOLVANE_TEST_MARK").value_or("(unset)");
    record += '\n';
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        record += arguments[i];
        record += '|';
    }
    record += '\n';
    if (!replaceFile(pathFromUtf8(arguments[0]), record)) {
        return 2;
    }
    // Main's result is the process's exit code, all 32 bits of it on Windows.
    return static_cast<int>(std::stoul(arguments[1]));
}
