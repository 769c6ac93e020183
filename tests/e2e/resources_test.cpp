// The applet's binary on inputs far larger than any real one: a 50 MB answer, an address book of a
// million entries, a 100 MB configuration file. Each run ends normally with everything written and
// the softphone started, within a generous memory bound (see peakBound); its time and peak memory
// are printed, one line per case, for scripts/resources to show in a release build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture.h"
#include "e2e_server.h"
#include "process_runner.h"
#include "proxy_environment.h"
#include "scratch.h"
#include "sealing.h"
#include "sealing/config.h"
#include "sealing/encryption.h"
#include "secrets.h"
#include "server.h"
#include "softphone.h"

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

const std::string password = escapingPassword;
const std::string plainConfig = "domain=pbx.example\nuser=1001\npassword=" + password +
                                "\nthemeversion=2.0\nlanguageversion=5\n";

// An answer with the theme and language already in place, so that the run's work is the answer
// and the address book.
std::string answerWithPhonebook(std::size_t entries, std::size_t nameLength) {
    std::string answer = R"({"status": "success", "message": "",
  "theme": {"version": "2.0", "file": "blue.zip"}, "language": {"version": "5", "file": "nl.json"},
  "codecs": {"1": "opus"}, "settings": {"BrowserURL": "https://intranet.example/"},
  "blf": [], "phonebook": {)";
    answer.reserve(entries * (nameLength + 64));
    const std::string padding(nameLength, 'n');
    for (std::size_t i = 0; i < entries; ++i) {
        if (i > 0) {
            answer += ',';
        }
        answer += "\"" + std::to_string(i) + "\":{\"Name\":\"" + padding + std::to_string(i) +
                  "\",\"PhoneNumber\":\"" + std::to_string(100000 + i) + "\"}";
    }
    answer += "}}";
    return answer;
}

// This process's resident memory now, in MB. A child's peak (ru_maxrss) counts the parent's
// memory at the fork, which its exec then leaves behind: this is the floor under every figure.
double residentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// The memory a run may take beyond what it inherits at the fork, for an input of `sizeMB`: ten
// times the input. The README's figures show two to six times in a debug build, the answer's
// text, its records and the database pages side by side; memory that grows faster than the
// input (with the key count, say) passes the bound long before these sizes.
double peakBound(double sizeMB) {
    return 10 * sizeMB;
}

class Resources : public LoopbackTest {
protected:
    ScratchFolder programFolder;
    ScratchFolder workingDirectory;
    ScratchFolder home;
    ScratchFolder serverFolder;
    fs::path data = serverFolder / "data";

    void SetUp() override {
        fs::copy_file(TOLVANE_E2E_BINARY, programFolder / "zel-tolvane");
        fs::copy_file(TOLVANE_FAKE_SOFTPHONE, programFolder / "Tolvane.exe");
        ASSERT_TRUE(createSoftphoneFolder(programFolder.path()));
        writeFile(programFolder / "zel_tolvane.config", plainConfig);
        fs::create_directories(data / "accounts" / "pbx.example" / "1001");
        writeFile(data / "accounts" / "pbx.example" / "1001" / "password", password);
    }

    // Runs the applet in run mode and prints "NAME: SIZE, TIME s, peak RSS MB". The inputs are
    // on disk by now and freed here, so that the fork copies little.
    ProcessOutcome measuredRun(const std::string& name, std::uintmax_t size) {
        auto server = startServer(data);
        malloc_trim(0);
        const double floor = residentMB();
        auto start = std::chrono::steady_clock::now();
        rusage usage{};
        ProcessOutcome outcome = finishProcess(
            startProcess(programFolder / "zel-tolvane", {"run"}, workingDirectory.path(),
                         {{"PROCESSOR_IDENTIFIER", std::string(testProcessorID)},
                          {"USERPROFILE", home.path().string()}}),
            "", &usage);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const double sizeMB = static_cast<double>(size) / 1e6;
        const double peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
        std::printf("%s: %.1f MB, %.2f s, peak RSS %.1f MB (floor %.1f MB)\n", name.c_str(), sizeMB,
                    took.count(), peak, floor);
        std::fflush(stdout);
        EXPECT_LE(peak - floor, peakBound(sizeMB)) << name;
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
        EXPECT_THAT(outcome.standardOutput,
                    HasSubstr("Tolvane softphone started in " + programFolder.path().string()));
        EXPECT_TRUE(holdsNoPassword(outcome.standardOutput + outcome.standardError, password,
                                    "the output"));
        return outcome;
    }

    void provisionWithPhonebook(const std::string& name, std::size_t entries,
                                std::size_t nameLength) {
        std::size_t size = 0;
        {
            const std::string answer = answerWithPhonebook(entries, nameLength);
            writeFile(data / "accounts" / "pbx.example" / "1001" / "answer.json", answer);
            size = answer.size();
        }
        ProcessOutcome outcome = measuredRun(name, size);
        EXPECT_THAT(outcome.standardOutput, HasSubstr("Response received: Status: success"));
        EXPECT_EQ(rowsOf(programFolder / "AddressBook.sqlite", "SELECT count(*) FROM Contact"),
                  (Rows{{std::to_string(entries)}}));
    }
};

TEST_F(Resources, AnswerOf50MB) {
    provisionWithPhonebook("answer of 50 MB", 250'000, 150);
}

TEST_F(Resources, PhonebookOfAMillionEntries) {
    provisionWithPhonebook("phonebook of 1,000,000 entries", 1'000'000, 4);
}

// A sealed file of 100 MB: the record's lines repeated, the last of each key winning.
TEST_F(Resources, ConfigurationFileOf100MB) {
    useTestProcessorKey();
    std::size_t size = 0;
    {
        std::string text;
        const std::string lines = "domain=elsewhere.example\nthemeversion=0.9\n";
        text.reserve(75'000'000 + plainConfig.size());
        while (text.size() < 75'000'000) {
            text += lines;
        }
        text += plainConfig;
        Result<std::string> sealed = encrypt(text);
        ASSERT_TRUE(sealed) << sealed.error().message;
        const std::string file = "ZELTVC" + *sealed;  // base64 makes 75 MB of text 100 MB
        writeFile(programFolder / "zel_tolvane.config", file);
        size = file.size();
    }
    writeFile(data / "accounts" / "pbx.example" / "1001" / "answer.json",
              answerWithPhonebook(1, 4));

    ProcessOutcome outcome = measuredRun("configuration file of 100 MB", size);
    EXPECT_THAT(outcome.standardOutput,
                HasSubstr("Loaded Config: &{Domain:pbx.example SipUsername:1001 Folder: "
                          "ThemeVersion:2.0 LanguageVersion:5}"));
    EXPECT_THAT(outcome.standardOutput, HasSubstr("Response received: Status: success"));
}

}  // namespace
