// What the native programs that run the Windows build under Wine share (windows_run_test,
// windows_package_test): starting a Windows program in the program's own prefix
// (TOLVANE_WINE_PREFIX, through TOLVANE_WINE_RUNNER), Wine's processor string, Windows' names for
// this machine's paths, a configuration file sealed for Wine's applet, and the translation table
// a provisioned folder holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "python.h"
#include "scratch.h"
#include "sealing/config.h"
#include "sealing/encryption.h"
#include "softphone.h"

namespace tolvane::test {

inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(trimmed(line));
    }
    return lines;
}

// Wine's own words when it could not start a program at all: start.exe's, when the shell could not
// start a bare name, or its loader's. None of the programs started here prints them.
inline bool wineDidNotStart(const ProcessOutcome& outcome) {
    return outcome.exitStatus != 0 &&
           (outcome.standardOutput.starts_with("Application could not be started") ||
            outcome.standardError.find("wine: failed to") != std::string::npos ||
            outcome.standardError.find("wine: could not") != std::string::npos);
}

// Runs a Windows program under Wine, in this program's prefix. A start that Wine itself failed is
// tried again, a bounded number of times and said on standard error, and is never handed on as
// the program's output: the last one is a failure of its own.
inline ProcessOutcome underWine(const std::vector<std::string>& command,
                                const std::filesystem::path& directory,
                                const Environment& environment = {}) {
    std::vector<std::string> arguments = {TOLVANE_WINE_PREFIX};
    arguments.insert(arguments.end(), command.begin(), command.end());
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        ProcessOutcome outcome = runProcess(TOLVANE_WINE_RUNNER, arguments, directory, environment);
        if (!wineDidNotStart(outcome)) {
            return outcome;
        }
        std::fprintf(stderr, "Wine did not start %s (attempt %d of %d): %s%s\n",
                     command.front().c_str(), attempt, attempts, outcome.standardOutput.c_str(),
                     outcome.standardError.c_str());
        if (attempt == attempts) {
            ADD_FAILURE() << "Wine did not start " << command.front() << ": "
                          << outcome.standardOutput << outcome.standardError;
            return outcome;
        }
    }
}

// Wine sets PROCESSOR_IDENTIFIER from the machine itself, whatever this process has: ask it,
// through cmd.exe by its path (a bare name goes through start.exe and the shell). Only an answer of
// the processor string's own shape ("AMD64 Family 25 Model 1 Stepping 1, AuthenticAMD") is taken;
// anything else leaves it empty, a failure that names what Wine said.
inline const std::string& wineProcessorID() {
    static const std::string id = [] {
        ScratchFolder scratch;
        ProcessOutcome outcome =
            underWine({"C:\\windows\\system32\\cmd.exe", "/c", "echo %PROCESSOR_IDENTIFIER%"},
                      scratch.path());
        const std::string answer = trimmed(outcome.standardOutput);
        static const std::regex shape(R"(\S+ Family \d+ Model \d+ Stepping \d+, \S+)");
        if (outcome.exitStatus != 0 || !std::regex_match(answer, shape)) {
            ADD_FAILURE() << "Wine did not answer with its processor string (status "
                          << outcome.exitStatus << "): " << outcome.standardOutput
                          << outcome.standardError;
            return std::string();
        }
        return answer;
    }();
    return id;
}

// A configuration file sealed by this (Linux) build under the key Wine's applet derives.
// Callers check first that Wine gave its processor string.
inline std::string sealedByLinux(const Config& config) {
    static bool keyed = false;
    if (!keyed) {
        setenv("PROCESSOR_IDENTIFIER", wineProcessorID().c_str(), 1);
        ::testing::internal::CaptureStdout();
        Status derived = updateEncryptionKeyWithPID();
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(derived);
        keyed = true;
    }
    Result<std::string> text = formatKeyValueContent(config);
    EXPECT_TRUE(text);
    Result<std::string> sealed = encrypt(text.value_or(""));
    EXPECT_TRUE(sealed);
    return "ZELTVC" + sealed.value_or("");
}

// Windows' name for a path of this machine, as Wine shows it: drive Z: is the root.
inline std::string windowsPath(const std::filesystem::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Every row and column of a Language.sqlite's table, to compare one file with another.
inline Rows translationTable(const std::filesystem::path& folder) {
    return rowsOf(folder / "Language.sqlite", "SELECT * FROM Translate_Config ORDER BY Term");
}

// SQL's literal of `text` in `quote` marks (' for a text, " for a name).
inline std::string quoted(const std::string& text, char quote) {
    std::string literal(1, quote);
    for (char c : text) {
        literal += c;
        if (c == quote) {
            literal += quote;
        }
    }
    return literal + quote;
}

// The table of a fresh softphone folder with `texts` written in as plain SQL: what Language.sqlite
// holds after the applet has written them, and nothing else changed.
inline Rows translationTableWith(const std::vector<Translation>& texts) {
    ScratchFolder fresh;
    EXPECT_TRUE(createSoftphoneDatabase(fresh.path(), "Language.sqlite"));
    for (const Translation& text : texts) {
        EXPECT_TRUE(runSQL(fresh / "Language.sqlite",
                           "UPDATE Translate_Config SET " + quoted(text.language, '"') + " = " +
                               quoted(text.text, '\'') +
                               " WHERE Term = " + quoted(text.term, '\'')));
    }
    return translationTable(fresh.path());
}

}  // namespace tolvane::test
