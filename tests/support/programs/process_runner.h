// Runs a real child process and collects what it printed.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_tools.h"

namespace tolvane::test {

// Variables to set (a value) or unset (nullopt) on top of this process's own.
using Environment = std::map<std::string, std::optional<std::string>>;

// Runs the child to its end (standard input from the null device) and gives its outcome.
ProcessOutcome runProcess(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments,
                          const std::filesystem::path& workingDirectory,
                          const Environment& environment = {});

// What a child started with startProcess is given beyond its arguments, working directory and
// environment.
struct ChildSetup {
    // RLIMIT_FSIZE, with SIGXFSZ ignored (and so for whatever it starts in turn), so that a write
    // past the limit fails with EFBIG as a write to a full disk fails with ENOSPC.
    std::optional<rlim_t> FileSizeLimit;
    // RLIMIT_FSIZE with SIGXFSZ at its default: the first write at or past the limit kills the
    // child then and there (without a core file), a kill point exact to the byte.
    std::optional<rlim_t> KillAtFileSize;
};

// A child that runs while the caller watches it: its pid and the read ends of its standard
// output and error.
struct Child {
    pid_t Pid = -1;
    int Out = -1;
    int Err = -1;
};

Child startProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingDirectory, const Environment& environment,
                   const ChildSetup& setup = {});

// Reads the child's standard output into `output` until it holds `marker` (true) or ends (false).
bool readOutputUntil(const Child& child, std::string& output, const std::string& marker);

// Reads the rest of both outputs (standard output after `output`, what was read already), waits
// for the child and gives its outcome; `usage`, when given, receives its resource usage.
ProcessOutcome finishProcess(const Child& child, std::string output = "", rusage* usage = nullptr);

// Copies the applet's binary into `folder`, giving it a program folder of its own.
std::filesystem::path installApplet(const std::filesystem::path& folder);

}  // namespace tolvane::test
