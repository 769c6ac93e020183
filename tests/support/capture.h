// Captures what the writers report: status lines through the sink, standard output as lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report.h"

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

}  // namespace tolvane::test
