// The window's Apply rules, whatever toolkit draws it: a stand-in window thread runs the runner's
// wake-ups and replays, as each toolkit's event loop does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture.h"
#include "report.h"
#include "window/core.h"

using namespace tolvane;
using namespace tolvane::gui;

namespace {

// A window's event queue: other threads post work, the test's thread runs it in order.
class WindowThread {
public:
    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        posted_.notify_one();
    }

    // Runs posted work until `done` holds (the worker changes some of what it looks at without
    // posting, so it is looked at again every few milliseconds); fails the test when it never does.
    void runUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) {
                FAIL() << "the window thread waited in vain";
            }
            std::unique_lock lock(mutex_);
            if (!posted_.wait_for(lock, std::chrono::milliseconds(5),
                                  [this] { return !queue_.empty(); })) {
                continue;
            }
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

// A stand-in window: three entries, a status line and a record of what happened, in order.
struct Window {
    WindowThread thread;
    std::string domain, user, password;
    std::string status = readyText;
    std::vector<Announcement> announcements;
    std::vector<std::string> events;
    std::vector<bool> busyChanges;

    ApplyHooks hooks() {
        return ApplyHooks{
            .readEntries = [this] { return configFromEntries(domain, user, password); },
            .showStatus =
                [this](std::string message, Announcement announcement) {
                    thread.post([this, text = statusLineText(message), announcement] {
                        status = text;
                        announcements.push_back(announcement);
                    });
                },
            .wake = [this] { thread.post([this] { runner->finishApply(); }); },
            .busyChanged = [this](bool busy) { busyChanges.push_back(busy); },
        };
    }
    ApplyRunner* runner = nullptr;
};

// An Apply that records the record it was given and waits until the test lets it end.
struct GatedApply {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Config> seen;
    int released = 0;
    Status outcome;

    ApplyFunction function() {
        return [this](Config config) {
            std::unique_lock lock(mutex);
            seen.push_back(config);
            changed.notify_all();
            const std::size_t mine = seen.size();
            changed.wait(lock, [&] { return released >= static_cast<int>(mine); });
            return outcome;
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    }
    std::size_t started() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

}  // namespace

TEST(ApplyRunnerTest, InputDuringAnApplyIsHeldAndReplayedInOrderThenTheHeldTapAppliesAgain) {
    Window window;
    GatedApply apply;
    ApplyRunner runner(apply.function(), window.hooks());
    window.runner = &runner;
    window.domain = "first.example";

    runner.requestApply();
    window.thread.runUntil([&] { return apply.started() == 1; });
    EXPECT_TRUE(runner.busy());
    EXPECT_TRUE(runner.holding());

    // A key, a tap on the button, then another key: all wait for the running Apply.
    runner.hold([&] {
        window.events.push_back("key a");
        window.domain = "second.example";
    });
    runner.requestApply();
    runner.hold([&] { window.events.push_back("key b"); });
    EXPECT_TRUE(window.events.empty());
    EXPECT_EQ(apply.started(), 1u);

    // The first Apply ends: the first key is replayed, then the held tap starts the second
    // Apply, which reads the entries as the replayed key left them; the last key still waits.
    apply.release();
    window.thread.runUntil([&] { return apply.started() == 2; });
    EXPECT_EQ(window.events, std::vector<std::string>{"key a"});
    EXPECT_TRUE(runner.holding());
    EXPECT_EQ(apply.seen[0].Domain, "first.example");
    EXPECT_EQ(apply.seen[1].Domain, "second.example");

    apply.release();
    window.thread.runUntil([&] { return !runner.busy() && window.events.size() == 2; });
    EXPECT_EQ(window.events, (std::vector<std::string>{"key a", "key b"}));
    EXPECT_FALSE(runner.holding());
    EXPECT_EQ(window.status, successText);
    // The busy cue stays on from the first Apply to the end of the last.
    EXPECT_EQ(window.busyChanges, (std::vector<bool>{true, true, false}));
}

// However an Apply ends, the status line, the debug log and standard output say so (all three
// through updateStatus), the busy cue ends, and the user may apply again. Screen readers hear a
// failure at once, the steps and a success when they are free; a step reported after a failure
// is polite again.
TEST(ApplyRunnerTest, AnApplyEndsWithItsOutcomeOnTheStatusLine) {
    struct Case {
        const char* name;
        Status outcome;
        std::string statusLine;
        std::vector<std::string> printed;
        Announcement announcement;
    };
    const Case cases[] = {
        {"success", {}, successText, {"step", successText}, Announcement::Polite},
        {"refused",
         fail("received non-200 response: 404"),
         "Error saving config: received non-200 response: 404",
         {"step", "Error saving config: received non-200 response: 404"},
         Announcement::Assertive},
        // A message over two lines stays one line on the status line only.
        {"two lines",
         fail("failed to read response body: \nconnection reset"),
         "Error saving config: failed to read response body:  connection reset",
         {"step", "Error saving config: failed to read response body: ", "connection reset"},
         Announcement::Assertive},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Window window;
        GatedApply apply;
        apply.outcome = test.outcome;
        apply.release();
        apply.release();
        ApplyRunner runner(
            [&apply](Config config) {
                updateStatus("step");
                return apply.function()(std::move(config));
            },
            window.hooks());
        window.runner = &runner;

        const std::vector<std::string> printed = test::stdoutLinesOf([&] {
            runner.requestApply();
            window.thread.runUntil([&] { return apply.started() == 1 && !runner.busy(); });
        });
        EXPECT_EQ(window.status, test.statusLine);
        EXPECT_EQ(printed, test.printed);
        EXPECT_EQ(window.announcements,
                  (std::vector<Announcement>{Announcement::Polite, test.announcement}));
        EXPECT_EQ(window.busyChanges, (std::vector<bool>{true, false}));

        // The window is idle again: the next tap applies at once, its step polite again.
        runner.requestApply();
        window.thread.runUntil([&] { return apply.started() == 2 && !runner.busy(); });
        ASSERT_EQ(window.announcements.size(), 4u);
        EXPECT_EQ(window.announcements[2], Announcement::Polite);
    }
}

TEST(ApplyRunnerTest, TheRecordHoldsTheEntriesAsTypedAndNothingElse) {
    Window window;
    GatedApply apply;
    apply.release();
    ApplyRunner runner(apply.function(), window.hooks());
    window.runner = &runner;
    window.domain = " pbx.example ";
    window.user = "";
    window.password = "p\u00e4ss\nword";

    runner.requestApply();
    window.thread.runUntil([&] { return apply.started() == 1 && !runner.busy(); });
    const Config& sent = apply.seen.at(0);
    EXPECT_EQ(sent.Domain, " pbx.example ");
    EXPECT_EQ(sent.SipUsername, "");
    EXPECT_EQ(sent.SipPassword, "p\u00e4ss\nword");
    EXPECT_EQ(sent.Folder, "");
    EXPECT_EQ(sent.ThemeVersion, "");
    EXPECT_EQ(sent.LanguageVersion, "");
}

TEST(ApplyRunnerTest, StatusLinesAreOneLine) {
    EXPECT_EQ(statusLineText("a\nb\r\nc"), "a b  c");
    EXPECT_EQ(statusLineText(""), "");
}

TEST(ApplyRunnerTest, ThePasswordToggleIsNamedForWhatPressingItDoes) {
    EXPECT_STREQ(passwordToggleName(false).data(), "Show password");
    EXPECT_STREQ(passwordToggleName(true).data(), "Hide password");
}

TEST(GeometryTest, TheStackOfBandsAndRowsPlacesTheObjectsWhereTheLayoutSays) {
    EXPECT_EQ(labelLeft, 71);
    EXPECT_EQ(inputLeft, 278);
    EXPECT_EQ(inputRight, 672);
    EXPECT_EQ(buttonLeft, 274);
    EXPECT_EQ(statusWidth, 716);
    // The nine bands fill the window's 415 exactly, the status band closing it at the bottom.
    EXPECT_EQ(firstRowTop, 127);
    EXPECT_EQ(rowPitch, 50);
    EXPECT_EQ(buttonTop, 291);
    EXPECT_EQ(versionTop, 346);
    EXPECT_EQ(statusBandTop, 383);
    EXPECT_EQ(statusBandTop + smallestScrollArea, 415);
}
