// Programs on POSIX systems: our own file from /proc, and another started with posix_spawn.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/files.h"
#include "platform/programs.h"

// A launch runs straight through executeFile: the argument vector, file actions and spawn
// attributes are prepared, the child is spawned, and its wait status becomes the result. One error
// code threads through the preparation, and each step is skipped once it is nonzero, so the first
// failure is the one reported. Failures up to and including the spawn are marked as not started,
// later ones as started. The two small structs release the spawn settings on every return path.
extern char** environ;

namespace tolvane {

namespace fs = std::filesystem;

Result<fs::path> executableFile() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected(fileError("readlink", "/proc/self/exe", ec));
    }
    return path;
}

namespace {

// The order of the members matters: rc's initializer fills in actions, so actions must be declared
// first. The destructor skips an object whose init failed.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    ~SpawnActions() {
        if (rc == 0) {
            posix_spawn_file_actions_destroy(&actions);
        }
    }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    int rc = posix_spawnattr_init(&attributes);
    ~SpawnAttributes() {
        if (rc == 0) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

}  // namespace

ProgramResult executeFile(const fs::path& filePath, const fs::path& workingDir,
                          const std::vector<std::string>& args) {
    // The posix_spawn family returns its error number instead of setting errno, so the code is
    // passed in here.
    auto startError = [&filePath](int code) {
        return std::unexpected(ProgramError{
            false, fileError("start", filePath, std::error_code(code, std::generic_category()))});
    };
    auto ranAndFailed = [](Error error) {
        return std::unexpected(ProgramError{true, std::move(error)});
    };
    std::vector<std::string> argv{filePath.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvPointers;
    // The pointers lead into the strings of argv, so argv must not grow or change from here until
    // the spawn.
    for (std::string& argument : argv) {
        argvPointers.push_back(argument.data());
    }
    argvPointers.push_back(nullptr);

    SpawnActions spawn;
    SpawnAttributes settings;
    int rc = spawn.rc != 0 ? spawn.rc : settings.rc;
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                              0);
    }
    if (rc == 0) {
        // The child changes directory before the exec, so a relative filePath is looked up from
        // workingDir.
        rc = posix_spawn_file_actions_addchdir_np(&spawn.actions, workingDir.c_str());
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Nothing but the three standard streams: the applet's own descriptors (its connection to the
    // provisioning server, a log file) are no business of the softphone's.
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
    }
#endif
    // A clean slate for signals: nothing blocked, and SIGPIPE at its default even if the HTTPS
    // library had it ignored.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&settings.attributes, &none);
    }
    // An ignored signal stays ignored across exec, so SIGPIPE has to be reset explicitly.
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
    }
    // Without these flags the spawn would disregard both signal sets stored above.
    if (rc == 0) {
        rc = posix_spawnattr_setflags(&settings.attributes,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    pid_t child = 0;
    if (rc == 0) {
        // glibc reports a failed exec (a missing file, no execute permission) right here.
        rc = posix_spawn(&child, argvPointers[0], &spawn.actions, &settings.attributes,
                         argvPointers.data(), environ);
    }
    if (rc != 0) {
        return startError(rc);
    }

    int status = 0;
    // A signal handled in the applet can interrupt the wait; only then is it repeated.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return ranAndFailed(fileError("wait for", filePath, lastSystemError()));
        }
    }
    if (WIFEXITED(status)) {
        // Only the low 8 bits of the exit value arrive: exit(3) gives "exit status 3", while
        // exit(256) arrives as 0 and counts as success.
        int code = WEXITSTATUS(status);
        if (code != 0) {
            return ranAndFailed(makeError(exitStatusText(static_cast<std::uint32_t>(code))));
        }
        return {};
    }
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        const char* name = ::strsignal(signal);
        return ranAndFailed(makeError("terminated by signal " + std::to_string(signal) + " (" +
                                      (name != nullptr ? name : "unknown signal") + ")"));
    }
    // Stopped children are not reported, since waitpid is called without WUNTRACED.
    return ranAndFailed(
        makeError("ended in an unknown way: wait status " + std::to_string(status)));
}

}  // namespace tolvane
