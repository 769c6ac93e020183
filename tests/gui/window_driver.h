// What the window tests drive it with: the applet's pictures in a working folder, widgets found
// by object name, input sent the way the platform sends it, standard output captured, and an
// Apply the test lets finish.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <QPoint>
#include <QRect>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scratch.h"
#include "window/core.h"
#include "window/qt/window.h"

namespace tolvane::test {

// A working directory with the window's pictures, as the applet finds them beside itself.
struct AppletFolder {
    ScratchFolder folder;
    explicit AppletFolder(bool withHeader = true) {
        std::filesystem::create_directories(folder / "assets");
        std::filesystem::copy_file(
            std::filesystem::path(TOLVANE_SOURCE_DIR) / "assets/zel-app-icon-256.png",
            folder / "assets/zel-app-icon-256.png");
        if (withHeader) {
            std::filesystem::copy_file(
                std::filesystem::path(TOLVANE_SOURCE_DIR) / "assets/header.png",
                folder / "assets/header.png");
        }
    }
};

template <typename T = QWidget>
T* find(QWidget* window, const char* name) {
    T* widget = window->findChild<T*>(name);
    if (widget == nullptr) {
        qFatal("no widget named %s", name);
    }
    return widget;
}

// The rectangle of a widget in window coordinates.
inline QRect placeIn(QWidget* window, QWidget* widget) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

inline std::unique_ptr<QWidget> shownWindow(const std::optional<Config>& config,
                                            ApplyFunction apply) {
    Result<std::string> icon = gui::readAppIcon();
    if (!icon) {
        qFatal("%s", icon.error().message.c_str());
    }
    std::unique_ptr<QWidget> window = createWindow(config, std::move(apply), *icon);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get())) {
        qFatal("the window never became active");
    }
    return window;
}

// Standard output at the file-descriptor level, where the applet's lines go.
class StdoutCapture {
public:
    StdoutCapture() : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // What has been written so far, while the capture goes on.
    std::string sofar() const {
        std::string content;
        char buffer[4096];
        off_t offset = 0;
        for (ssize_t got; (got = pread(fileno(file_), buffer, sizeof buffer, offset)) > 0;) {
            content.append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
        return content;
    }

    std::string text() {
        restore();
        return sofar();
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    int saved_;
    std::FILE* file_;
};

// An Apply that waits for the test to let it finish, so that input can be sent while it runs.
struct GatedApply {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Config> started;
    int released = 0;
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;

    ApplyFunction function() {
        return [this](Config config) -> Status {
            int now = ++running;
            mostAtOnce = std::max(mostAtOnce.load(), now);
            std::unique_lock lock(mutex);
            started.push_back(config);
            std::size_t mine = started.size();
            changed.wait(lock, [&] { return released >= static_cast<int>(mine); });
            --running;
            return {};
        };
    }
    int startedCount() {
        std::lock_guard lock(mutex);
        return static_cast<int>(started.size());
    }
    void releaseOne() {
        std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    }
};

inline void clickAt(QWidget* window, QWidget* widget) {
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(window, widget->rect().center()));
}

inline void typeInto(QWidget* window, const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        QTest::keyClick(window->windowHandle(), *c);
    }
}

}  // namespace tolvane::test
