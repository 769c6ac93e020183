// The log's entry format and the in-order match of printed lines.
#include "output.h"

#include <algorithm>
#include <regex>

#include "scratch.h"

namespace tolvane::test {

// Strips a log file down to its messages and checks that expected lines turn up in a list in a
// given order. Text that is not a time-stamped entry ending in a newline is skipped without an
// error.
std::vector<std::string> logMessages(const std::filesystem::path& log) {
    std::vector<std::string> messages;
    std::string content = readFile(log);
    std::regex entry(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ([^\n]*)\n)");
    for (std::sregex_iterator it(content.begin(), content.end(), entry), end; it != end; ++it) {
        messages.push_back((*it)[1]);
    }
    return messages;
}

::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const std::string& line : expected) {
        auto found = std::find(at, lines.end(), line);
        if (found == lines.end()) {
            return ::testing::AssertionFailure()
                   << "missing or out of order: \"" << line << "\" in\n"
                   << ::testing::PrintToString(lines);
        }
        // The search resumes after the match, so one printed line cannot satisfy two expected
        // ones: A, A fails against A, B.
        at = found + 1;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tolvane::test
