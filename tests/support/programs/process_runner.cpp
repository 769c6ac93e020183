// Child processes for tests: fork and exec, with standard output and error read through pipes.
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tolvane::test {

namespace fs = std::filesystem;

// Starts a child with its outputs on two pipes, reads both until they close, and reaps it.
// startProcess hands the pid and the pipes' read ends to the caller in a Child. readOutputUntil
// may take standard output up to a marker, and what it read must then be passed to finishProcess
// to appear in the outcome. finishProcess closes the descriptors and waits, so call it once for
// each started child.
ProcessOutcome runProcess(const fs::path& program, const std::vector<std::string>& arguments,
                          const fs::path& workingDirectory, const Environment& environment) {
    return finishProcess(startProcess(program, arguments, workingDirectory, environment));
}

Child startProcess(const fs::path& program, const std::vector<std::string>& arguments,
                   const fs::path& workingDirectory, const Environment& environment,
                   const ChildSetup& setup) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of the new program; the copies dup2 makes on the
    // standard descriptors do not carry the flag and survive.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These point into argv's strings, so argv must not change before the exec.
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        if (chdir(workingDirectory.c_str()) != 0) {
            // _exit skips the exit handlers and buffers copied from the test process. The caller
            // sees 126 for a failed chdir, 125 for a failed limit and 127 for a failed exec.
            _exit(126);
        }
        for (const auto& [name, value] : environment) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        if (setup.FileSizeLimit) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{*setup.FileSizeLimit, *setup.FileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(125);
            }
        }
        if (setup.KillAtFileSize) {
            // An ignored signal stays ignored across fork and exec, so the default is set
            // explicitly.
            signal(SIGXFSZ, SIG_DFL);
            rlimit limit{*setup.KillAtFileSize, *setup.KillAtFileSize};
            rlimit noCore{0, 0};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0) {
                _exit(125);
            }
        }
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    // While the parent held a write end, its reads would never reach end of file.
    close(out[1]);
    close(err[1]);
    return {pid, out[0], err[0]};
}

bool readOutputUntil(const Child& child, std::string& output, const std::string& marker) {
    char buffer[4096];
    // The whole text is searched each time, so a marker split between two reads is still found.
    while (output.find(marker) == std::string::npos) {
        ssize_t got = read(child.Out, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

ProcessOutcome finishProcess(const Child& child, std::string output, rusage* usage) {
    ProcessOutcome outcome;
    outcome.standardOutput = std::move(output);
    // Both pipes are watched together: reading one to its end first could deadlock with a child
    // blocked on the other, full one.
    pollfd fds[2] = {{child.Out, POLLIN, 0}, {child.Err, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.standardOutput, &outcome.standardError};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come with data still in the pipe, so it leads to a read as well.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buffer[4096];
                ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(got));
                } else {
                    close(fds[i].fd);
                    // poll skips negative descriptors.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    int status = 0;
    rusage ignored;
    wait4(child.Pid, &status, 0, usage != nullptr ? usage : &ignored);
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

fs::path installApplet(const fs::path& folder) {
    fs::path target = folder / "zel-tolvane";
    fs::copy_file(TOLVANE_BINARY, target, fs::copy_options::overwrite_existing);
    // The window's library, where the applet has one (window_posix.cpp).
    const fs::path window = fs::path(TOLVANE_BINARY).parent_path() / "libzel-tolvane-window.so";
    if (fs::exists(window)) {
        fs::copy_file(window, folder / window.filename(), fs::copy_options::overwrite_existing);
    }
    return target;
}

}  // namespace tolvane::test
