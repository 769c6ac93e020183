// Python run with a script of the test's own.
#include "python.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane::test {

// Runs scripts through runTestTool and turns what they leave behind into values a test can
// compare. The two readers note a failed run with EXPECT, which does not stop the function, so
// they check the exit status again before giving results.
ProcessOutcome runPython(const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-c", script};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runTestTool(TestTool::Python, all, std::filesystem::current_path());
}

Tree extractedByZipfile(const std::filesystem::path& archive) {
    ScratchFolder extracted;
    ProcessOutcome python =
        runPython("import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n",
                  {archive.string(), extracted.path().string()});
    EXPECT_EQ(python.exitStatus, 0) << python.standardError;
    // The tree is read here, while the scratch folder still exists.
    return python.exitStatus == 0 ? treeOf(extracted.path()) : Tree{};
}

// The raw string passes Python a backslash and a zero, not a real NUL, which would end the
// command-line argument early.
std::vector<Translation> translationsOf(const std::filesystem::path& table) {
    // Language, term and text, each ended by a NUL byte.
    ProcessOutcome python = runPython(R"(
import json, sys
with open(sys.argv[1], encoding="utf-8") as table:
    for language, terms in json.load(table).items():
        for term, text in terms.items():
            sys.stdout.write(language + "\0" + term + "\0" + text + "\0")
)",
                                      {table.string()});
    EXPECT_EQ(python.exitStatus, 0) << python.standardError;
    std::vector<std::string> fields;
    // Each NUL closes a field, so an empty text still counts; output after the last NUL is
    // dropped.
    for (std::size_t at = 0, end; (end = python.standardOutput.find('\0', at)) != std::string::npos;
         at = end + 1) {
        fields.push_back(python.standardOutput.substr(at, end - at));
    }
    EXPECT_EQ(fields.size() % 3, 0u);
    std::vector<Translation> translations;
    // Six fields give groups at 0 and 3; an incomplete last group is skipped.
    for (std::size_t i = 0; python.exitStatus == 0 && i + 2 < fields.size(); i += 3) {
        translations.push_back({fields[i], fields[i + 1], fields[i + 2]});
    }
    return translations;
}

}  // namespace tolvane::test
