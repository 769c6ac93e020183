// The applet's binary under faults: killed in the middle of a save, a program folder it cannot
// write, a disk that fills up, and servers that break a transfer off. Whatever happens, the
// configuration file loads, nothing is half-written where a whole file stood, the softphone
// starts and the applet ends with status 0; the password shows nowhere.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "capture.h"
#include "deflate.h"
#include "e2e_server.h"
#include "exchange/http.h"
#include "exchange/site.h"
#include "process_runner.h"
#include "proxy_environment.h"
#include "runtolvane.h"
#include "scratch.h"
#include "sealing.h"
#include "sealing/config.h"
#include "sealing/encryption.h"
#include "secrets.h"
#include "server.h"
#include "softphone.h"
#include "stalling_server.h"
#include "zip_builder.h"

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string password = escapingPassword;
const std::string plainConfig = "domain=pbx.example\nuser=1001\npassword=" + password +
                                "\nthemeversion=1.0\nlanguageversion=4\n";

const std::string answer = R"({
  "status": "success", "message": "",
  "theme": {"version": "2.0", "file": "blue.zip"},
  "language": {"version": "5", "file": "nl.json"},
  "codecs": {"1": "opus", "2": "G722"},
  "settings": {"BrowserURL": "https://intranet.example/", "MaxLineButton": 6},
  "phonebook": {"10": {"Name": "Ann", "PhoneNumber": "1002"}},
  "blf": {"monitor": {"1": {"Label": "Ann", "Ext": "1002", "monitor": 1}}}
})";

// A user and a mount namespace of this test process's own, entered on first use: in them the
// test mounts without any privilege (a tmpfs, a read-only bind mount), and the mounts vanish
// with the process, however the test ends. The user and group are mapped to themselves, so the
// files keep their owners and the applet started in there runs as the same user. Entering needs
// a process of one thread, so a test asks before it starts a server. Empty when entered, else
// why not.
const std::optional<std::string>& mountNamespaceRefused() {
    static const std::optional<std::string> refused = []() -> std::optional<std::string> {
        const uid_t user = geteuid();
        const gid_t group = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return std::string("no user and mount namespace of the test's own: unshare: ") +
                   std::strerror(errno);
        }
        auto put = [](const char* file, const std::string& text) {
            int fd = open(file, O_WRONLY | O_CLOEXEC);
            bool written =
                fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) {
                close(fd);
            }
            return written;
        };
        // Without setgroups refused, an unprivileged process may not map its group.
        if (!put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1") ||
            !put("/proc/self/gid_map",
                 std::to_string(group) + " " + std::to_string(group) + " 1")) {
            return std::string("cannot map the user into the test's namespace: ") +
                   std::strerror(errno);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("cannot make the test's mounts private: ") + std::strerror(errno);
        }
        return std::nullopt;
    }();
    return refused;
}

// A mount over a folder, taken away again when the object goes.
class Mount {
public:
    Mount() = default;
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount() {
        if (!target_.empty()) {
            umount2(target_.c_str(), MNT_DETACH);
        }
    }

    // A tmpfs of `bytes` over `folder` (whose content it hides).
    bool tmpfs(const fs::path& folder, std::size_t bytes) {
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        return take(folder, mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                  options.c_str()) == 0);
    }

    // The folder itself again, read-only: even root cannot write there (EROFS).
    bool readOnly(const fs::path& folder) {
        struct statvfs was {};
        if (statvfs(folder.c_str(), &was) != 0 ||
            !take(folder, mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0)) {
            return false;
        }
        // In a user namespace the flags of the mount below are locked: a remount keeps them.
        unsigned long kept = 0;
        const std::pair<unsigned long, unsigned long> flags[] = {
            {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
            {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
        for (const auto& [reported, flag] : flags) {
            if ((was.f_flag & reported) != 0) {
                kept |= flag;
            }
        }
        return mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept,
                     nullptr) == 0;
    }

private:
    bool take(const fs::path& folder, bool mounted) {
        if (mounted) {
            target_ = folder;
        }
        return mounted;
    }
    fs::path target_;
};

// Fills the file system of `folder` up to all but `room` bytes, with a file named "filler".
void fillUp(const fs::path& folder, std::size_t room) {
    int fd = open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(64 * 1024, '\0');
    off_t size = 0;
    for (;;) {
        ssize_t wrote = write(fd, block.data(), block.size());
        if (wrote <= 0) {
            break;
        }
        size += wrote;
    }
    // Single bytes too, so that no partial page is left free.
    while (write(fd, block.data(), 1) == 1) {
        ++size;
    }
    ASSERT_EQ(ftruncate(fd, std::max<off_t>(0, size - static_cast<off_t>(room))), 0);
    close(fd);
}

std::string httpHead(std::size_t contentLength, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(contentLength) + "\r\nConnection: close\r\n" + extra + "\r\n";
}

class Faults : public LoopbackTest {
protected:
    ScratchFolder programFolder;
    ScratchFolder workingDirectory;
    ScratchFolder home;
    ScratchFolder serverFolder;
    fs::path data = serverFolder / "data";
    fs::path themeFolder = programFolder / "theme" / "V-IzidaDuvevo";
    fs::path log = workingDirectory / "zel-tolvane.log";

    void SetUp() override {
        serveSampleAccount(data, password, answer);
        ASSERT_NO_FATAL_FAILURE(populateProgramFolder());
    }

    // The applet, the stand-in softphone, its databases, the configuration file and an earlier
    // theme: what a program folder holds after an earlier run.
    void populateProgramFolder() {
        fs::copy_file(TOLVANE_E2E_BINARY, programFolder / "zel-tolvane",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(TOLVANE_FAKE_SOFTPHONE, programFolder / "Tolvane.exe",
                      fs::copy_options::overwrite_existing);
        ASSERT_TRUE(createSoftphoneFolder(programFolder.path()));
        writeFile(programFolder / "zel_tolvane.config", plainConfig);
        fs::create_directories(themeFolder / "images");
        writeFile(themeFolder / "theme.ini", "[theme]\nname=the earlier theme\n");
        writeFile(themeFolder / "images" / "logo.png", "the earlier logo");
    }

    Environment environment() const {
        return {{"PROCESSOR_IDENTIFIER", std::string(testProcessorID)},
                {"USERPROFILE", home.path().string()},
                {"TOLVANE_E2E_MARK", "the applet's environment"}};
    }

    ProcessOutcome run(const std::vector<std::string>& arguments, const ChildSetup& setup = {}) {
        return finishProcess(startProcess(programFolder / "zel-tolvane", arguments,
                                          workingDirectory.path(), environment(), setup));
    }

    // What every run must show: status 0, the softphone started from the program folder, and no
    // password in standard output, standard error or the debug log.
    void expectSoftphoneStartedAndNoPassword(const ProcessOutcome& outcome) {
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardOutput << outcome.standardError;
        EXPECT_THAT(outcome.standardOutput,
                    HasSubstr("Tolvane softphone started in " + programFolder.path().string()));
        EXPECT_TRUE(holdsNoPassword(outcome.standardOutput, password, "standard output"));
        EXPECT_TRUE(holdsNoPassword(outcome.standardError, password, "standard error"));
        if (fs::exists(log)) {
            EXPECT_TRUE(holdsNoPassword(readFile(log), password, "the debug log"));
        }
    }

    Rows settings() {
        return rowsOf(programFolder / "Config.sqlite",
                      "SELECT Name, Val FROM Settings ORDER BY Name");
    }

    // Every database of the folder passes SQLite's own check.
    void expectDatabasesConsistent() {
        for (const std::string& name : softphoneDatabaseNames()) {
            EXPECT_EQ(rowsOf(programFolder / name, "PRAGMA integrity_check"), (Rows{{"ok"}}))
                << name;
        }
    }
};

// The temporary files of a save that a kill left beside the configuration file.
std::vector<fs::path> temporariesBeside(const fs::path& file) {
    std::vector<fs::path> found;
    const std::string prefix = file.filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".tmp")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// ---- Killed during a save ----

// The binary saves at start when it moves the older file from the home folder into the program
// folder. Killed while it writes the temporary file (a file size limit that kills at each of
// its bytes in turn), once it says the move is done, and at a few hundred moments from the start
// of the save to past its end, the program folder holds either no configuration file (the move
// had not happened; the older file is still there) or one that loads as the record moved; and a
// temporary file that a kill leaves behind never makes the next save fail.
TEST_F(Faults, AKilledSaveLeavesNoFileOrAWholeOne) {
    useTestProcessorKey();
    const fs::path current = programFolder / "zel_tolvane.config";
    const fs::path older = home / ".zel_tolvane_config";
    const Config record{"pbx.example", "1001", password, "", "1.0", "4"};
    const std::string marker = "Saving config to applet folder...\n";
    const std::string moved = "Deleting config from user profile path...";
    auto startMove = [&](const ChildSetup& setup = {}) {
        fs::remove(current);
        writeFile(older, plainConfig);
        return startProcess(programFolder / "zel-tolvane", {"x"}, workingDirectory.path(),
                            environment(), setup);
    };
    std::size_t leftovers = 0;
    // What a kill left: no file and the older one, or the whole file; true for the whole file.
    auto inspect = [&](const ProcessOutcome& outcome) {
        EXPECT_TRUE(holdsNoPassword(outcome.standardOutput + outcome.standardError, password,
                                    "the output"));
        bool whole = fs::exists(current);
        if (whole) {
            Result<Config> loaded = loadConfigFromPath(current);
            EXPECT_TRUE(loaded) << loaded.error().message;
            if (loaded) {
                EXPECT_EQ(describeConfig(*loaded), describeConfig(record));
                EXPECT_TRUE(loaded->SipPassword == password);
            }
        } else {
            EXPECT_TRUE(fs::exists(older)) << "neither file is left";
        }
        if (fs::exists(older)) {
            EXPECT_EQ(readFile(older), plainConfig);
        }
        std::vector<fs::path> temporaries = temporariesBeside(current);
        if (temporaries.size() > leftovers) {
            leftovers = temporaries.size();
            // The next save, beside what this kill left.
            Status saved;
            stdoutLinesOf([&] { saved = saveConfigAt(current, record); });
            EXPECT_TRUE(saved) << saved.error().message;
            Result<Config> loaded = loadConfigFromPath(current);
            EXPECT_TRUE(loaded) << loaded.error().message;
            EXPECT_TRUE(loaded && loaded->SipPassword == password);
            fs::remove(current);
        }
        return whole;
    };

    // A whole run, for the size of the file it writes and for how long the rest of the run
    // takes once it says it saves: the timed kill points spread over that span.
    std::vector<std::chrono::nanoseconds> spans;
    std::uintmax_t size = 0;
    for (int i = 0; i < 5; ++i) {
        Child child = startMove();
        std::string output;
        ASSERT_TRUE(readOutputUntil(child, output, marker));
        auto from = std::chrono::steady_clock::now();
        ProcessOutcome outcome = finishProcess(child, output);
        spans.push_back(std::chrono::steady_clock::now() - from);
        ASSERT_EQ(outcome.exitStatus, 0);
        ASSERT_THAT(outcome.standardOutput, HasSubstr(moved));
        size = fs::file_size(current);
    }
    std::sort(spans.begin(), spans.end());
    const std::chrono::nanoseconds span = spans[spans.size() / 2];
    ASSERT_GT(size, 0u);

    // Killed at the first byte of the temporary file past the limit: always before the new file
    // is in place.
    for (std::uintmax_t limit = 0; limit < size; limit += std::max<std::uintmax_t>(1, size / 40)) {
        SCOPED_TRACE("killed writing byte " + std::to_string(limit));
        ProcessOutcome outcome = finishProcess(startMove({.KillAtFileSize = limit}));
        EXPECT_EQ(outcome.exitStatus, -1) << outcome.standardOutput << outcome.standardError;
        EXPECT_FALSE(inspect(outcome));
    }
    // Killed once it says the file moved: always after.
    {
        Child child = startMove();
        std::string output;
        ASSERT_TRUE(readOutputUntil(child, output, moved));
        kill(child.Pid, SIGKILL);
        EXPECT_TRUE(inspect(finishProcess(child, output)));
    }

    // The timed points are visited in a scattered order, so that a slow machine that runs out of
    // time budget before the last one has still spread its kills over the whole span. Where
    // each lands depends on the machine; every outcome must be one of the two.
    constexpr int points = 300;
    constexpr int atLeast = 60;
    const auto budget = std::chrono::steady_clock::now() + 40s;
    int before = 0;
    int after = 0;
    int visited = 0;
    for (; visited < points; ++visited) {
        if (visited >= atLeast && std::chrono::steady_clock::now() > budget) {
            break;
        }
        const int point = visited * 7 % points;  // 7 and 300 are coprime: each point once
        SCOPED_TRACE("kill point " + std::to_string(point));
        Child child = startMove();
        std::string output;
        ASSERT_TRUE(readOutputUntil(child, output, marker));
        std::this_thread::sleep_for(span * point / points);
        kill(child.Pid, SIGKILL);
        ++(inspect(finishProcess(child, output)) ? after : before);
    }

    // A whole run beside every leftover still moves the file, and clears those that have lain
    // there long enough not to be another save's under way.
    for (const fs::path& leftover : temporariesBeside(current)) {
        fs::last_write_time(leftover, fs::file_time_type::clock::now() - 1h);
    }
    ProcessOutcome whole = finishProcess(startMove());
    EXPECT_EQ(whole.exitStatus, 0);
    EXPECT_THAT(whole.standardOutput, HasSubstr(moved));
    Result<Config> loaded = loadConfigFromPath(current);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->SipPassword == password);
    EXPECT_EQ(temporariesBeside(current), std::vector<fs::path>{});
    std::printf(
        "%d timed kill points over %lld us: %d before the new file was in place, %d after; %zu "
        "temporary files left\n",
        visited, static_cast<long long>(span.count() / 1000), before, after, leftovers);
}

// ---- Flushes that fail ----

// A flush cannot be watched from outside; strace makes one fail (EIO, as a dying disk gives), and
// then nothing may be renamed over the old file before it, and a failed flush of the folder after
// a rename is reported rather than taken for success.
TEST_F(Faults, AFailedFlushIsReportedAndNothingIsRenamedBeforeIt) {
    struct Case {
        std::string name;
        std::string inject;
        bool theme;  // else the save that moves the older file
        std::string error;
    };
    const fs::path current = programFolder / "zel_tolvane.config";
    const Case cases[] = {
        {"the sealed file's flush", "fsync:error=EIO:when=1", false,
         "Error loading config: failed to save config to applet folder: failed to write "
         "encrypted config: write " +
             current.string() + "."},
        {"the folder's flush after the rename", "fsync:error=EIO:when=2", false,
         "Error loading config: failed to save config to applet folder: failed to create config "
         "file: fsync " +
             programFolder.path().string() + ": input/output error"},
        {"the theme's flush", "syncfs:error=EIO", true,
         "Error updating theme: failed to unzip theme: failed to put the extracted files in "
         "place: syncfs " +
             themeFolder.string() + ": input/output error"},
    };
    auto server = startServer(data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        if (c.theme) {
            writeFile(current, plainConfig);
            fs::remove(home / ".zel_tolvane_config", ignored);
        } else {
            fs::remove(current, ignored);
            writeFile(home / ".zel_tolvane_config", plainConfig);
        }
        const auto filesBefore = fileContents(programFolder.path());
        // LeakSanitizer cannot run under ptrace: in the sanitizer build the other tests look
        // for leaks.
        Environment traced = environment();
        traced["ASAN_OPTIONS"] = "detect_leaks=0";
        ProcessOutcome outcome = finishProcess(
            startProcess("/usr/bin/strace",
                         {"-f", "-qq", "-o", "/dev/null", "-e", "inject=" + c.inject, "--",
                          (programFolder / "zel-tolvane").string(), c.theme ? "run" : "x"},
                         workingDirectory.path(), traced));
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
        std::vector<std::string> lines = splitLines(outcome.standardOutput);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(c.error);
        })) << outcome.standardOutput;
        if (c.theme) {
            for (const auto& [name, content] : filesBefore) {
                if (name.starts_with("theme/")) {
                    EXPECT_EQ(readFile(programFolder / name), content) << name;
                }
            }
        } else if (c.inject.ends_with("when=1")) {
            EXPECT_FALSE(fs::exists(current));
            EXPECT_EQ(readFile(home / ".zel_tolvane_config"), plainConfig);
        } else {
            // In place, but not known to be on disk: the older file stays for the next start.
            useTestProcessorKey();
            EXPECT_TRUE(loadConfigFromPath(current).has_value());
            EXPECT_EQ(readFile(home / ".zel_tolvane_config"), plainConfig);
        }
        EXPECT_TRUE(temporariesBeside(current).empty());
    }
}

// ---- Folders that cannot be written ----

// Nobody may write to the program folder: the move of the older file fails and says so, each
// writer of the provisioning fails and says so, nothing in the folder changes, the older file
// stays for the next start, and the softphone starts.
TEST_F(Faults, AReadOnlyProgramFolderLosesNothing) {
    writeFile(programFolder / "zel_tolvane.config", "");  // empty: the older file is moved
    writeFile(home / ".zel_tolvane_config", plainConfig);
    const auto filesBefore = fileContents(programFolder.path());
    Mount readOnly;
    const bool mounts = !mountNamespaceRefused();
    if (mounts) {
        ASSERT_TRUE(readOnly.readOnly(programFolder.path())) << std::strerror(errno);
    } else if (geteuid() != 0) {
        // Every folder and file in it, so that neither a new file nor a changed one is possible.
        const auto write =
            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        for (const auto& entry : fs::recursive_directory_iterator(programFolder.path())) {
            fs::permissions(entry.path(), write, fs::perm_options::remove);
        }
        fs::permissions(programFolder.path(), write, fs::perm_options::remove);
    } else {
        GTEST_SKIP() << *mountNamespaceRefused()
                     << "; and as root, taking away write permission does not hold the applet back";
    }
    auto server = startServer(data);
    ProcessOutcome outcome = run({"run", "debug"});
    if (!mounts) {
        fs::permissions(programFolder.path(), fs::perms::owner_write, fs::perm_options::add);
        for (const auto& entry : fs::recursive_directory_iterator(programFolder.path())) {
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        }
    }

    expectSoftphoneStartedAndNoPassword(outcome);
    EXPECT_THAT(outcome.standardOutput,
                HasSubstr("Error loading config: failed to save config to applet folder: failed "
                          "to create config file: open " +
                          programFolder.path().string() + "/zel_tolvane.config."));
    EXPECT_THAT(outcome.standardOutput, HasSubstr("Error updating theme: "));
    EXPECT_EQ(fileContents(programFolder.path()), filesBefore);
    EXPECT_EQ(readFile(home / ".zel_tolvane_config"), plainConfig);
    expectDatabasesConsistent();
}

// How a full disk is made: a small tmpfs over the program folder, filled up but for some room,
// or a limit on the size of any file the applet writes.
enum class Fullness { Tmpfs, FileSizeLimit };

struct FullDiskCase {
    std::string name;
    Fullness how;
    bool duringTheme;  // else during the save that moves the older file
};

TEST_F(Faults, AFullDiskLosesNothing) {
    const FullDiskCase cases[] = {
        {"tmpfs, save", Fullness::Tmpfs, false},
        {"tmpfs, theme", Fullness::Tmpfs, true},
        {"file size limit, save", Fullness::FileSizeLimit, false},
        {"file size limit, theme", Fullness::FileSizeLimit, true},
    };
    // Before the server's threads start: entering the namespaces needs a single thread. Without
    // them the tmpfs cases cannot run, and the test says so as a skip once the others have run.
    const std::optional<std::string> noMounts = mountNamespaceRefused();
    // A theme whose first file does not fit; the files after it are the earlier theme's.
    writeZip(data / "theme" / "blue.zip",
             {{.Name = "images/big.png", .Data = std::string(4 << 20, 'x')},
              {.Name = "theme.ini", .Data = "[theme]\nname=blue\n"},
              {.Name = "images/logo.png", .Data = "the blue logo"}});
    auto server = startServer(data);
    for (const FullDiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        Mount tmpfs;
        ChildSetup setup;
        const std::size_t room = c.duringTheme ? 256 * 1024 : 0;
        if (c.how == Fullness::Tmpfs) {
            if (noMounts) {
                continue;
            }
            const auto binaries =
                fs::file_size(TOLVANE_E2E_BINARY) + fs::file_size(TOLVANE_FAKE_SOFTPHONE);
            ASSERT_TRUE(tmpfs.tmpfs(programFolder.path(), binaries + (4 << 20)))
                << std::strerror(errno);
            ASSERT_NO_FATAL_FAILURE(populateProgramFolder());
        } else {
            setup.FileSizeLimit = c.duringTheme ? (1 << 20) : 64;
        }
        if (c.duringTheme) {
            writeFile(programFolder / "zel_tolvane.config", plainConfig);
            fs::remove(home / ".zel_tolvane_config", ignored);
        } else {
            writeFile(programFolder / "zel_tolvane.config", "");  // empty: the older file is moved
            writeFile(home / ".zel_tolvane_config", plainConfig);
        }
        const Rows settingsBefore = settings();
        const auto filesBefore = fileContents(programFolder.path());
        if (c.how == Fullness::Tmpfs) {
            ASSERT_NO_FATAL_FAILURE(fillUp(programFolder.path(), room));
        }
        fs::remove(log, ignored);

        ProcessOutcome outcome = run({"run", "debug"}, setup);

        expectSoftphoneStartedAndNoPassword(outcome);
        const std::string reason =
            c.how == Fullness::Tmpfs ? "no space left on device" : "file too large";
        if (c.duringTheme) {
            EXPECT_THAT(outcome.standardOutput,
                        HasSubstr("Error updating theme: failed to unzip theme: failed to copy "
                                  "contents to " +
                                  (themeFolder / "images" / "big.png").string() + ": write " +
                                  (themeFolder / "images" / "big.png").string() + ": " + reason));
            EXPECT_EQ(readFile(themeFolder / "theme.ini"),
                      filesBefore.at("theme/V-IzidaDuvevo/theme.ini"));
            EXPECT_EQ(readFile(themeFolder / "images" / "logo.png"),
                      filesBefore.at("theme/V-IzidaDuvevo/images/logo.png"));
            EXPECT_EQ(readFile(programFolder / "zel_tolvane.config"), plainConfig);
        } else {
            EXPECT_THAT(outcome.standardOutput,
                        HasSubstr("Error loading config: failed to save config to applet folder: "
                                  "failed to write encrypted config: write " +
                                  programFolder.path().string() + "/zel_tolvane.config."));
            EXPECT_THAT(outcome.standardOutput, HasSubstr(reason));
            EXPECT_EQ(readFile(programFolder / "zel_tolvane.config"), "");
            EXPECT_EQ(readFile(home / ".zel_tolvane_config"), plainConfig);
            EXPECT_EQ(settings(), settingsBefore);
        }
        EXPECT_TRUE(temporariesBeside(programFolder / "zel_tolvane.config").empty());
        expectDatabasesConsistent();
        fs::remove(programFolder / "filler", ignored);
    }
    if (noMounts) {
        GTEST_SKIP() << "the tmpfs cases did not run: " << *noMounts;
    }
}

// ---- Servers that break the answer off ----

struct BrokenServerCase {
    std::string name;
    // The answer to the provisioning request; the theme and the language answered whole unless
    // `theme` is set.
    std::function<StallingReply()> provisioning;
    std::optional<StallingReply> theme;
    std::string error;  // the line standard output begins with
};

std::string half(const std::string& text) {
    return text.substr(0, text.size() / 2);
}

TEST_F(Faults, BrokenAnswersWriteNothingAndTheSoftphoneStarts) {
    const std::string themeZip = readFile(data / "theme" / "blue.zip");
    const std::string language = R"({"Dutch": {"Call": "Bel"}})";
    const std::string zipped = server::gzipCompress(answer).value();
    const StallingReply whole{httpHead(answer.size()) + answer, Ending::Close};
    const BrokenServerCase cases[] = {
        {"reset in the middle of the body",
         [&] {
             return StallingReply{httpHead(answer.size()) + half(answer), Ending::Reset};
         },
         std::nullopt, "Error in POST request: failed to read response body: "},
        // libcurl does not tell a gzip stream that ends early from a whole one; what it gives is
        // cut JSON, which the decoder refuses.
        {"gzip stream cut short",
         [&] {
             return StallingReply{
                 httpHead(half(zipped).size(), "Content-Encoding: gzip\r\n") + half(zipped),
                 Ending::Close};
         },
         std::nullopt, "Error in POST request: failed to unmarshal response body: "},
        {"Content-Length beyond the body",
         [&] {
             return StallingReply{httpHead(answer.size() + 1000) + answer, Ending::Close};
         },
         std::nullopt, "Error in POST request: failed to read response body: "},
        {"theme download reset in the middle", [&] { return whole; },
         StallingReply{httpHead(themeZip.size()) + half(themeZip), Ending::Reset},
         "Error updating theme: failed to save theme zip file: "},
    };
    for (const BrokenServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(log, ignored);
        fs::remove(programFolder / "softphone-record.txt", ignored);
        ASSERT_TRUE(createSoftphoneFolder(programFolder.path()));
        const Rows settingsBefore = settings();
        const auto filesBefore = fileContents(programFolder.path());

        ProcessOutcome outcome;
        {
            auto server = onTheAppletsPort<StallingServer>([&] {
                return std::make_unique<StallingServer>(StallingServerOptions{
                    .CertFile = TOLVANE_E2E_CERT,
                    .KeyFile = TOLVANE_E2E_KEY,
                    .Answer = [&](std::string_view request) -> StallingReply {
                        if (request.starts_with("POST /tolvane ")) {
                            return c.provisioning();
                        }
                        if (request.starts_with("GET /theme/blue.zip ")) {
                            return c.theme.value_or(
                                StallingReply{httpHead(themeZip.size()) + themeZip, Ending::Close});
                        }
                        if (request.starts_with("GET /language/nl.json ")) {
                            return {httpHead(language.size()) + language, Ending::Close};
                        }
                        return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                                Ending::Close};
                    },
                    .Port = TOLVANE_E2E_PORT});
            });
            outcome = run({"run", "debug"});
        }

        expectSoftphoneStartedAndNoPassword(outcome);
        std::vector<std::string> lines = splitLines(outcome.standardOutput);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(c.error);
        })) << outcome.standardOutput;
        auto filesAfter = fileContents(programFolder.path());
        filesAfter.erase("softphone-record.txt");
        if (c.theme) {
            // The answer itself came whole and was written; the theme that broke off left the
            // earlier one as it was.
            EXPECT_NE(settings(), settingsBefore);
            for (const auto& [name, content] : filesBefore) {
                if (name.starts_with("theme/")) {
                    EXPECT_EQ(filesAfter[name], content) << name;
                }
            }
        } else {
            EXPECT_THAT(outcome.standardOutput, Not(HasSubstr("Response received")));
            EXPECT_EQ(filesAfter, filesBefore);
        }
        expectDatabasesConsistent();
    }
}

// A server that sends the answer's headers and then nothing: the transfer's idle limit ends it
// and the softphone starts all the same. The applet's own limit is five minutes and not for
// changing at run time, so this runs in-process with a short limit.
TEST_F(Faults, AnAnswerThatStopsAfterItsHeadersEndsWithTheIdleLimit) {
    StallingServer server({.CertFile = TOLVANE_E2E_CERT,
                           .KeyFile = TOLVANE_E2E_KEY,
                           .Head = httpHead(answer.size())});
    HttpClient client = makeHttpClient(TOLVANE_E2E_CERT);
    client.IdleTimeout = 300ms;
    Site site{"127.0.0.1:" + std::to_string(server.port()), client, programFolder.path()};
    const auto filesBefore = fileContents(programFolder.path());

    auto out = stdoutLinesOf([&] {
        runTolvane(site, Config{"pbx.example", "1001", password, "", "1.0", "4"});
    });

    EXPECT_THAT(
        out, ::testing::Contains("Requested provisioning from https://" + site.Host + "/tolvane"));
    EXPECT_THAT(out, ::testing::Contains("Error in POST request: failed to read response body: "
                                         "Post \"https://" +
                                         site.Host + "/tolvane\": no data received for 300 ms"));
    EXPECT_TRUE(fs::exists(programFolder / "softphone-record.txt"));
    auto filesAfter = fileContents(programFolder.path());
    filesAfter.erase("softphone-record.txt");
    EXPECT_EQ(filesAfter, filesBefore);
}

}  // namespace
