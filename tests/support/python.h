// Python's own modules (json, zipfile) as oracles that share no code with the applet: a test runs
// a short script and compares what it prints or writes with what the applet made of the same input.
#pragma once

#include <string>
#include <vector>

#include "test_tools.h"

namespace tolvane::test {

// Runs `script` with python3 -c, with `arguments` as sys.argv[1:].
ProcessOutcome runPython(const std::string& script, const std::vector<std::string>& arguments = {});

}  // namespace tolvane::test
