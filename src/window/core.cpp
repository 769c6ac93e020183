// The window's toolkit-free part: the record an Apply sends and the runner that applies it.
#include "window/core.h"

#include <optional>
#include <utility>

#include "platform/files.h"
#include "platform/programs.h"
#include "report.h"

namespace tolvane::gui {

std::string versionText() {
    return "Version " + std::string(appVersion);
}

Config configFromEntries(std::string domain, std::string user, std::string password) {
    Config config;
    config.Domain = std::move(domain);
    config.SipUsername = std::move(user);
    config.SipPassword = std::move(password);
    return config;
}

namespace {

// The reason the program's folder could not be found is dropped here; both callers treat nullopt
// as having no second place to look.
std::optional<std::filesystem::path> besideProgram(std::string_view relative) {
    Result<std::filesystem::path> folder = getExecutablePath();
    if (!folder) {
        return std::nullopt;
    }
    return joinPath(*folder, relative);
}

}  // namespace

// When neither place has the file, the relative path comes back unchanged, so a returned path does
// not prove that the file exists.
std::filesystem::path assetPath(std::string_view relative) {
    const std::filesystem::path here = pathFromUtf8(relative);
    if (fileInfo(here)) {
        return here;
    }
    std::optional<std::filesystem::path> beside = besideProgram(relative);
    if (beside && fileInfo(*beside)) {
        return *beside;
    }
    return here;
}

Result<std::string> readAppIcon() {
    FileResult<std::string> bytes = readWholeFile(iconPath);
    if (bytes) {
        return std::move(*bytes);
    }
    // Kept so that the first failure is still reported, alone if there is no program folder to
    // try, or joined with the second one.
    Error here = std::move(bytes.error().error);
    std::optional<std::filesystem::path> beside = besideProgram(iconPath);
    if (!beside) {
        return std::unexpected(std::move(here));
    }
    FileResult<std::string> besideBytes = readWholeFile(*beside);
    if (besideBytes) {
        return std::move(*besideBytes);
    }
    return fail(here.message + "; nor beside the program: " + besideBytes.error().error.message);
}

std::string statusLineText(std::string_view message) {
    std::string text(message);
    // Each break is replaced byte for byte, so the length stays the same and "a\r\nb" gets two
    // blanks. Bytes of multi-byte UTF-8 characters never match either value.
    for (char& character : text) {
        if (character == '\n' || character == '\r') {
            character = ' ';
        }
    }
    return text;
}

std::string_view passwordToggleName(bool passwordShown) {
    return passwordShown ? hidePasswordName : showPasswordName;
}

std::string failureText(const Error& error) {
    return errorPrefix + error.message;
}

ApplyRunner::ApplyRunner(ApplyFunction apply, ApplyHooks hooks)
    : apply_(std::move(apply)), hooks_(std::move(hooks)) {
    // The sink captures this runner, so it has to be removed before the runner goes away.
    setStatusSink([this](std::string message) {
        hooks_.showStatus(std::move(message),
                          reportingFailure_ ? Announcement::Assertive : Announcement::Polite);
    });
}

ApplyRunner::~ApplyRunner() {
    // The worker still uses the hooks and the sink, so it is joined before the sink is cleared.
    // This blocks the window's thread, so a hook called on the worker must not wait for that
    // thread.
    if (worker_.joinable()) {
        worker_.join();
    }
    setStatusSink(nullptr);
}

void ApplyRunner::requestApply() {
    if (holding()) {
        held_.push_back([this] { start(); });
        return;
    }
    start();
}

// Call only while holding() is true: just finishApply() empties the queue, and a queued input
// makes requestApply() queue as well.
void ApplyRunner::hold(std::function<void()> replay) {
    held_.push_back(std::move(replay));
}

void ApplyRunner::start() {
    // Read on the window's thread, where typing changes them, so the texts are whole.
    Config config = hooks_.readEntries();
    busy_ = true;
    if (hooks_.busyChanged) {
        hooks_.busyChanged(true);
    }
    // The previous thread must have been joined by now, since assigning to a joinable std::thread
    // terminates the program.
    worker_ = std::thread([this, config = std::move(config)]() mutable {
        Status applied = apply_(std::move(config));
        // A failure goes to the status line too: in a window without a console, a status line
        // that still shows the last step looks like an Apply that has stalled. A screen reader
        // says it at once.
        if (applied) {
            updateStatus(successText);
        } else {
            reportingFailure_ = true;
            updateStatus(failureText(applied.error()));
            reportingFailure_ = false;
        }
        hooks_.wake();
    });
}

void ApplyRunner::finishApply() {
    if (worker_.joinable()) {
        worker_.join();
    }
    busy_ = false;
    // Replay stops as soon as an input starts an Apply. With key, tap, key held, the first key is
    // replayed, the tap sets busy_, and the last key waits for the next finishApply().
    while (!busy_ && !held_.empty()) {
        std::function<void()> input = std::move(held_.front());
        held_.pop_front();
        // Makes holding() false, so a replayed tap starts its Apply instead of rejoining the
        // queue.
        replaying_ = true;
        input();
        replaying_ = false;
    }
    if (!busy_ && hooks_.busyChanged) {
        hooks_.busyChanged(false);
    }
}

}  // namespace tolvane::gui
