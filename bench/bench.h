// Benchmark harness: times our code against a baseline in alternating rounds of the same run
// and prints the closing line "NAME: ours <x> s, baseline <y> s, ratio <r>".
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::bench {

inline double secondsOf(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Standard output goes to /dev/null while it lives, so that the progress lines of the code under
// test stay out of the benchmark's report.
class QuietStdout {
public:
    QuietStdout() : saved_(dup(1)) {
        std::fflush(stdout);
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        close(devNull);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs baseline and ours alternately `rounds` times (after one warm-up of each) and prints the
// closing line. The ratio is the median of the per-round ratios.
inline int compare(const std::string& name, int rounds, const std::function<void()>& ours,
                   const std::function<void()>& baseline) {
    secondsOf(baseline);
    secondsOf(ours);
    std::vector<double> oursTimes, baselineTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        double b = secondsOf(baseline);
        double o = secondsOf(ours);
        baselineTimes.push_back(b);
        oursTimes.push_back(o);
        ratios.push_back(o / b);
    }
    std::printf("%s: ours %.6f s, baseline %.6f s, ratio %.3f\n", name.c_str(), median(oursTimes),
                median(baselineTimes), median(ratios));
    return 0;
}

}  // namespace tolvane::bench
