// Python's own modules (json, zipfile) as oracles that share no code with the applet: a test runs
// a short script and compares what it prints or writes with what the applet made of the same input.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scratch.h"
#include "test_tools.h"

namespace tolvane::test {

// Runs `script` with python3 -c, with `arguments` as sys.argv[1:].
ProcessOutcome runPython(const std::string& script, const std::vector<std::string>& arguments = {});

// What zipfile's extractall makes of `archive`, as treeOf() lists it: what a folder that the
// archive was extracted into holds, byte for byte. Empty (and the test failed) when Python fails.
Tree extractedByZipfile(const std::filesystem::path& archive);

// One text of a translation table: the language (a column), the term (a row) and its text.
struct Translation {
    std::string language;
    std::string term;
    std::string text;
};

// Every text of the translation table in `table` (a JSON file), as Python's json reads it, in the
// file's order. Empty (and the test failed) when Python fails.
std::vector<Translation> translationsOf(const std::filesystem::path& table);

}  // namespace tolvane::test
