// Theme extraction through unzipFile against `bsdtar -xf` run as a child process on the same
// archive: about 300 deflated files and 200 MB, into a fresh folder and over an existing copy;
// and the peak memory of an extraction for a 20 MB and a 200 MB archive, each in a child process
// of its own so that the two never mix.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "softphone/theme.h"
#include "zip_builder.h"

extern char** environ;

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

constexpr int rounds = 5;
constexpr int overwriteRounds = 3;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "unzip bench: %s\n", message.c_str());
    std::exit(1);
}

// Text-like content that deflate shrinks about threefold, as theme files (style sheets, images
// already compressed, markup) do on average; pure zeros or pure noise would flatter one side.
std::string contentOf(std::mt19937& random, std::size_t size) {
    static const char* words[] = {"theme",  "color",  "button", "#1f6feb", "border", "radius",
                                  "12px",   "margin", "icon",   "hover",   "active", "font",
                                  "weight", "bold",   "line",   "height",  "shadow", "rgba"};
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        if (random() % 4 == 0) {
            for (int i = 0; i < 6; ++i) {
                text += static_cast<char>(' ' + random() % 94);  // a stretch of noise
            }
        }
        text += words[random() % std::size(words)];
        text += random() % 8 == 0 ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

// `files` deflated files in ten folders, `totalBytes` in all.
void makeArchive(const fs::path& path, int files, std::size_t totalBytes) {
    std::mt19937 random(20240613);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    test::ZipWriter writer;
    writer.Out = &out;
    for (int i = 0; i < files; ++i) {
        test::ZipEntry entry;
        entry.Name = "folder" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".css";
        entry.Data = contentOf(random, totalBytes / static_cast<std::size_t>(files));
        test::addZipEntry(writer, entry);
    }
    test::finishZip(writer);
    if (!out) {
        die("cannot write " + path.string());
    }
}

// Runs a program to its end, with its standard output going to `output` (a pipe) or nowhere;
// exits when it fails.
void runChild(const std::vector<std::string>& arguments, int output = -1) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t child = 0;
    int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        die("cannot start " + arguments[0]);
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die(arguments[0] + " failed");
    }
}

// The peak resident memory of this process's own image in KiB. The rusage of a child would not
// do: it counts the memory of the parent it was spawned from as well.
long ownPeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    die("no VmHWM in /proc/self/status");
}

// Our extraction in a child process of its own, which reports its peak memory.
long peakOfExtraction(const std::string& self, const fs::path& archive, const fs::path& dest) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        die("cannot make a pipe");
    }
    runChild({self, "--extract", archive.string(), dest.string()}, pipeEnds[1]);
    close(pipeEnds[1]);
    char text[64] = {};
    ssize_t got = read(pipeEnds[0], text, sizeof text - 1);
    close(pipeEnds[0]);
    if (got <= 0) {
        die("no figure from the extraction");
    }
    return std::atol(text);
}

void extractOurs(const fs::path& archive, const fs::path& dest) {
    tolvane::bench::QuietStdout quiet;
    if (Status done = unzipFile(archive, dest); !done) {
        die(done.error().message);
    }
}

void extractBsdtar(const fs::path& archive, const fs::path& dest) {
    fs::create_directories(dest);
    runChild({"bsdtar", "-xf", archive.string(), "-C", dest.string()});
}

void removeAll(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Both extractions must give the same files, or the comparison means nothing.
void requireSameTree(const fs::path& a, const fs::path& b) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(a)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        fs::path other = b / entry.path().lexically_relative(a);
        std::ifstream left(entry.path(), std::ios::binary), right(other, std::ios::binary);
        std::string l((std::istreambuf_iterator<char>(left)), {});
        std::string r((std::istreambuf_iterator<char>(right)), {});
        if (l != r) {
            die("extractions differ at " + other.string());
        }
    }
    if (files != 300) {
        die("expected 300 files, found " + std::to_string(files));
    }
}

struct Timing {
    double ours, baseline, ratio;  // medians; the ratio is the median of per-round ratios
};

// Baseline and ours in alternating rounds after one warm-up of each; each run's preparation is
// not timed.
Timing alternate(int count, const std::function<void()>& prepareOurs,
                 const std::function<void()>& runOurs, const std::function<void()>& prepareBaseline,
                 const std::function<void()>& runBaseline) {
    std::vector<double> oursTimes, baselineTimes, ratios;
    for (int round = -1; round < count; ++round) {
        prepareBaseline();
        double b = bench::secondsOf(runBaseline);
        prepareOurs();
        double o = bench::secondsOf(runOurs);
        if (round >= 0) {
            baselineTimes.push_back(b);
            oursTimes.push_back(o);
            ratios.push_back(o / b);
        }
    }
    return Timing{bench::median(oursTimes), bench::median(baselineTimes), bench::median(ratios)};
}

}  // namespace

int main(int argc, char** argv) {
    // The child for the memory figures: one extraction, nothing else.
    if (argc == 4 && std::string(argv[1]) == "--extract") {
        extractOurs(argv[2], argv[3]);
        std::printf("%ld\n", ownPeakKiB());
        return 0;
    }

    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "unzip-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        die("cannot make a scratch folder");
    }
    const fs::path scratch = pattern;
    const fs::path big = scratch / "big.zip";
    const fs::path small = scratch / "small.zip";
    makeArchive(big, 300, 200u << 20);
    makeArchive(small, 30, 20u << 20);
    std::printf("archive: 300 files, 200 MiB unpacked, %.0f MiB packed\n",
                static_cast<double>(fs::file_size(big)) / 1048576.0);

    const fs::path ours = scratch / "ours";
    const fs::path theirs = scratch / "theirs";
    extractOurs(big, ours);
    extractBsdtar(big, theirs);
    requireSameTree(theirs, ours);

    // Over an existing copy: both folders hold the extraction already.
    Timing overwrite = alternate(
        overwriteRounds, [] {}, [&] { extractOurs(big, ours); }, [] {},
        [&] { extractBsdtar(big, theirs); });
    std::printf("unzip over an existing copy: ours %.6f s, baseline %.6f s, ratio %.3f\n",
                overwrite.ours, overwrite.baseline, overwrite.ratio);

    // Peak memory in child processes of their own.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    removeAll(ours);
    long smallPeak = peakOfExtraction(self, small, ours);
    removeAll(ours);
    long bigPeak = peakOfExtraction(self, big, ours);
    std::printf("unzip peak RSS: %.1f MiB for a 20 MB archive, %.1f MiB for a 200 MB archive\n",
                smallPeak / 1024.0, bigPeak / 1024.0);

    // Into a fresh folder each time; removing the last extraction is not timed.
    Timing fresh = alternate(
        rounds, [&] { removeAll(ours); }, [&] { extractOurs(big, ours); },
        [&] { removeAll(theirs); }, [&] { extractBsdtar(big, theirs); });
    removeAll(scratch);
    std::printf("unzip: ours %.6f s, baseline %.6f s, ratio %.3f\n", fresh.ours, fresh.baseline,
                fresh.ratio);
    return 0;
}
