// A stand-in for the softphone, copied into a program folder as "Tolvane.exe" by the end-to-end
// tests: it records how it was started into "softphone-record.txt" beside itself, says on
// standard output that it started and where, and ends with the code in "exit-code" beside itself
// (0 without one). With "linger-ms" beside it, it first closes its standard output and error and
// waits that long, so that a caller that does not wait for it has already gone when it finishes;
// removing "linger-ms" ends the wait early, so a test can hold it up for as long as it needs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The file's whole content, or nothing when it cannot be read.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

int main(int argc, char** /*argv*/) {
    std::error_code ec;
    fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    const std::string workingDirectory = fs::current_path(ec).string();
    if (folder.empty()) {
        // No /proc on Windows; the applet starts the softphone in its own folder.
        folder = workingDirectory;
    }

    std::size_t inputBytes = 0;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
        inputBytes += static_cast<std::size_t>(got);
    }
    std::string record = "cwd=" + workingDirectory + "\n";
    record += "stdin=" + std::to_string(inputBytes) + (got < 0 ? " (unreadable)" : "") + "\n";
    record += "arguments=" + std::to_string(argc - 1) + "\n";
    const char* mark = std::getenv("TOLVANE_E2E_MARK");
    record += "environment=" + std::string(mark != nullptr ? mark : "") + "\n";

    std::printf("Tolvane softphone started in %s\n", workingDirectory.c_str());
    std::fflush(stdout);

    const std::string linger = contentOf(folder / "linger-ms");
    if (!linger.empty()) {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(linger.c_str()));
        while (std::chrono::steady_clock::now() < until &&
               std::filesystem::exists(folder / "linger-ms")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    record += "finished\n";
    std::ofstream(folder / "softphone-record.txt", std::ios::binary) << record;
    return std::atoi(contentOf(folder / "exit-code").c_str());
}
