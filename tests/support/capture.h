// What the writers leave behind, for tests: status lines through the sink, standard output as
// lines, and rows read back from their files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"
#include "softphone.h"

namespace tolvane::test {

// Collects every status line while it lives.
class StatusCapture {
public:
    StatusCapture() {
        setStatusSink([this](std::string line) { lines.push_back(std::move(line)); });
    }
    ~StatusCapture() { setStatusSink(nullptr); }
    StatusCapture(const StatusCapture&) = delete;
    StatusCapture& operator=(const StatusCapture&) = delete;

    std::vector<std::string> lines;
};

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Standard output of `work`, line by line.
template <typename Work>
std::vector<std::string> stdoutLinesOf(Work&& work) {
    ::testing::internal::CaptureStdout();
    work();
    return splitLines(::testing::internal::GetCapturedStdout());
}

// Rows of a query on a database file; a failed query fails the test and gives no rows.
inline Rows rowsOf(const std::filesystem::path& file, std::string_view sql) {
    auto rows = queryRows(file, sql);
    EXPECT_TRUE(rows.has_value()) << rows.error().message;
    return rows.value_or(Rows{});
}

}  // namespace tolvane::test
