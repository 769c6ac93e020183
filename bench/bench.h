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

// The times of alternating rounds of ours against a baseline, with the writers' old
// statement-by-statement loop as a third contestant in every `oldEvery`-th round (it is slow).
struct RoundsWithOld {
    std::vector<double> Ours, Baseline, Old, Ratios, OldRatios;
};

inline RoundsWithOld roundsWithOld(int rounds, int oldEvery, const std::function<void()>& ours,
                                   const std::function<void()>& baseline,
                                   const std::function<void()>& old) {
    secondsOf(baseline);
    secondsOf(ours);
    RoundsWithOld times;
    for (int round = 0; round < rounds; ++round) {
        double b = secondsOf(baseline);
        double o = secondsOf(ours);
        times.Baseline.push_back(b);
        times.Ours.push_back(o);
        times.Ratios.push_back(o / b);
        if (round % oldEvery == 0) {
            double previous = secondsOf(old);
            times.Old.push_back(previous);
            times.OldRatios.push_back(o / previous);
        }
    }
    return times;
}

// The per-statement line, the line against the old loop, and the closing line.
inline void printRoundsWithOld(const std::string& name, const RoundsWithOld& times,
                               int statementsPerRun) {
    const double perStatement = 1e6 / statementsPerRun;
    std::printf(
        "%s: per statement ours %.2f us, bare loop %.2f us, statement-by-statement loop %.1f us\n",
        name.c_str(), median(times.Ours) * perStatement, median(times.Baseline) * perStatement,
        median(times.Old) * perStatement);
    std::printf(
        "%s: against the old statement-by-statement loop: ours %.6f s, old loop %.6f s, ratio "
        "%.4f (%zu rounds)\n",
        name.c_str(), median(times.Ours), median(times.Old), median(times.OldRatios),
        times.OldRatios.size());
    std::printf("%s: ours %.6f s, baseline %.6f s, ratio %.3f\n", name.c_str(), median(times.Ours),
                median(times.Baseline), median(times.Ratios));
}

}  // namespace tolvane::bench
