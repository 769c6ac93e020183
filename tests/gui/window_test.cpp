// The configuration window, driven through Qt Test on the offscreen platform: widgets found by
// object name, input sent the way the platform sends it, Applies against the loopback server.
#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "cycle.h"
#include "exchange/http.h"
#include "exchange/site.h"
#include "loopback_server.h"
#include "process_runner.h"
#include "report.h"
#include "scratch.h"
#include "softphone.h"
#include "stalling_server.h"
#include "window/core.h"
#include "window/qt/window.h"
#include "window_driver.h"

using namespace tolvane;
using namespace tolvane::test;
namespace fs = std::filesystem;

namespace {

const char* const successText = "Config saved successfully - You can now close this application!";
const char* const closeDuringApplyArgument = "--close-during-apply";
const char* const accessibilityProbeArgument = "--accessibility-probe";

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void geometryComesOutAsDrawn() {
        AppletFolder applet;
        WorkingDirectory here(applet.folder.path());
        auto window = shownWindow(std::nullopt, [](Config) -> Status { return {}; });

        QCOMPARE(window->size(), QSize(760, 415));
        QCOMPARE(window->minimumSize(), window->maximumSize());  // the user cannot resize it

        const QRect header = placeIn(window.get(), find(window.get(), "header"));
        QCOMPARE(header, QRect(0, 0, 760, 100));
        QCOMPARE(placeIn(window.get(), find(window.get(), "headerImage")).x(), 26);
        for (const char* name : {"domainEntry", "userNameEntry", "passwordEntry"}) {
            QWidget* input = find(window.get(), name);
            const QRect place = placeIn(window.get(), input);
            QCOMPARE(place.x(), 278);
            QCOMPARE(place.x() + place.width(), 672);
            auto* label = qobject_cast<QLabel*>(
                input->parentWidget()->parentWidget()->findChild<QLabel*>("label"));
            QVERIFY(label != nullptr);
            QCOMPARE(placeIn(window.get(), label).x(), 71);
            QCOMPARE(label->buddy(), input);
        }
        // Top to bottom: each band and row where the stack of bands and gaps puts it.
        const struct {
            const char* name;
            int top, height;
        } rows[] = {
            {"domainEntry", 127, 37}, {"userNameEntry", 177, 37}, {"passwordEntry", 227, 37},
            {"saveButton", 291, 37},  {"versionLabel", 346, 19},  {"statusRow", 383, 32},
        };
        for (const auto& row : rows) {
            const QRect place = placeIn(window.get(), find(window.get(), row.name));
            QVERIFY2(place.y() == row.top && place.height() == row.height, row.name);
        }
        QCOMPARE(placeIn(window.get(), find(window.get(), "saveButton")).x(), 274);
        QCOMPARE(placeIn(window.get(), find(window.get(), "versionLabel")).x(), 26);

        const QRect status = placeIn(window.get(), find(window.get(), "statusRow"));
        QCOMPARE(status.width(), 760);
        QCOMPARE(placeIn(window.get(), find(window.get(), "statusContainer")),
                 QRect(22 + 4, status.y(), 716, 32));

        // The bands in their colours, in front of the window's background; the status band
        // closes the window, with no strip of background under it.
        const QImage picture = window->grab().toImage();
        QCOMPARE(picture.pixelColor(740, 50), QColor(169, 169, 169));
        QCOMPARE(picture.pixelColor(740, status.center().y()), QColor(88, 88, 88));
        QCOMPARE(picture.pixelColor(740, 200), QColor(222, 222, 222));
        for (int x : {0, 10, 380, 759}) {
            QCOMPARE(picture.pixelColor(x, 414), QColor(88, 88, 88));
        }
    }

    // A message far wider than the band: one line, vertically centred in the band with no scroll
    // bar over it, scrolled sideways by the wheel and, with the focus, by keys.
    void longStatusStaysInsideTheBand() {
        AppletFolder applet;
        WorkingDirectory here(applet.folder.path());
        auto window = shownWindow(std::nullopt, [](Config) -> Status { return {}; });
        auto* status = find<QLabel>(window.get(), "statusText");
        auto* container = find<QScrollArea>(window.get(), "statusContainer");
        QScrollBar* sideways = container->horizontalScrollBar();

        QString wide = "Requested provisioning from https://";
        while (wide.size() < 200) {
            wide += "pbx.quorvan.example/tolvane/";
        }
        wide.truncate(200);
        {
            StdoutCapture quiet;
            updateStatus(wide.toStdString());
        }
        QTRY_COMPARE(status->text(), wide);
        QApplication::processEvents();
        QCOMPARE(window->size(), QSize(760, 415));
        QCOMPARE(container->size(), QSize(716, 32));
        QVERIFY(status->width() > container->width());
        QCOMPARE(placeIn(window.get(), status).y(), 383);
        QCOMPARE(status->height(), 32);
        QVERIFY(!sideways->isVisible() && !container->verticalScrollBar()->isVisible());
        QVERIFY(sideways->maximum() > 0);

        // The text's white pixels lie on one line in the middle of the band, as high above as
        // below; nothing light lies over its lower part.
        const auto inkRows = [&] {
            const QImage picture = window->grab().toImage();
            int top = 415;
            int bottom = -1;
            for (int y = 383; y < 415; ++y) {
                for (int x = 26; x < 26 + 716; ++x) {
                    if (qGray(picture.pixel(x, y)) > 160) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
                }
            }
            return std::pair{top - 383, 414 - bottom};
        };
        const auto [above, below] = inkRows();
        QVERIFY2(above >= 6 && below >= 6 && std::abs(above - below) <= 3,
                 qPrintable(QString("%1 above, %2 below").arg(above).arg(below)));

        // The wheel scrolls it sideways, the keys once it has the focus; a new message is read
        // from its start.
        QWheelEvent wheel(QPointF(100, 16), container->viewport()->mapToGlobal(QPointF(100, 16)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(container->viewport(), &wheel);
        QVERIFY(sideways->value() > 0);
        clickAt(window.get(), container);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(container));
        QTest::keyClick(window->windowHandle(), Qt::Key_End);
        QCOMPARE(sideways->value(), sideways->maximum());
        find(window.get(), "domainEntry")->setFocus();  // no focus frame over the band
        const auto [aboveAtEnd, belowAtEnd] = inkRows();
        QCOMPARE(aboveAtEnd, above);
        QCOMPARE(belowAtEnd, below);
        container->setFocus();
        QTest::keyClick(window->windowHandle(), Qt::Key_Home);
        QCOMPARE(sideways->value(), 0);
        QTest::keyClick(window->windowHandle(), Qt::Key_End);
        {
            StdoutCapture quiet;
            updateStatus(wide.mid(20).toStdString());
        }
        QTRY_COMPARE(status->text(), wide.mid(20));
        QCOMPARE(sideways->value(), 0);
    }

    void textsAndPlaceholders() {
        AppletFolder applet;
        WorkingDirectory here(applet.folder.path());
        auto window = shownWindow(std::nullopt, [](Config) -> Status { return {}; });

        QCOMPARE(window->windowTitle(), QString("Quorvan Phone System Tolvane Provisioning"));
        QVERIFY(!window->windowIcon().isNull());
        struct Field {
            const char* name;
            const char* label;
            const char* placeholder;
            const char* accessibleName;
        };
        const Field fields[] = {
            {"domainEntry", "Phone System Domain:", "Enter your Quorvan Phone System Domain",
             "Phone System Domain"},
            {"userNameEntry", "SIP Username:", "Enter your SIP username", "SIP Username"},
            {"passwordEntry", "SIP Password:", "Enter your SIP password", "SIP Password"},
        };
        for (const Field& field : fields) {
            auto* input = find<QLineEdit>(window.get(), field.name);
            QCOMPARE(input->placeholderText(), QString(field.placeholder));
            QCOMPARE(input->accessibleName(), QString(field.accessibleName));
            auto* label = input->parentWidget()->parentWidget()->findChild<QLabel*>("label");
            QCOMPARE(label->text(), QString(field.label));
        }
        auto* button = find<QPushButton>(window.get(), "saveButton");
        QCOMPARE(button->text(), QString("Apply Configuration"));
        QCOMPARE(button->accessibleName(), QString("Apply Configuration"));
        QCOMPARE(find<QLabel>(window.get(), "versionLabel")->text(), QString("Version 1.3.0"));
        QCOMPARE(find<QLabel>(window.get(), "statusText")->text(),
                 QString("Ready to apply configuration"));

        QCOMPARE(find(window.get(), "passwordToggle")->accessibleName(), QString("Show password"));
        QCOMPARE(find(window.get(), "statusContainer")->accessibleName(), QString("Status"));

        // Tab walks the entries, the password's toggle, the button, the status line, and round.
        auto* domain = find<QLineEdit>(window.get(), "domainEntry");
        domain->setFocus();
        for (const char* next : {"userNameEntry", "passwordEntry", "passwordToggle", "saveButton",
                                 "statusContainer", "domainEntry"}) {
            QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), find(window.get(), next));
        }
    }

    // The toggle is reached by Tab from the password and pressed by Space or Enter (or a click,
    // which leaves the focus where it was); it is named for what it does next. Pressing it sends
    // nothing.
    void passwordMaskedUntilToggled_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Space") << int(Qt::Key_Space) << 0;
        QTest::newRow("Return") << int(Qt::Key_Return) << 0;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    void passwordMaskedUntilToggled() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        AppletFolder applet;
        WorkingDirectory here(applet.folder.path());
        Config stored{"pbx.example", "1001", "s3cret", "", "", ""};
        GatedApply gate;
        auto window = shownWindow(stored, gate.function());
        // An Apply started by mistake must not keep the window's end waiting.
        const auto unblock = qScopeGuard([&] {
            for (int i = 0; i < 3; ++i) {
                gate.releaseOne();
            }
        });
        const auto press = [&] {
            QTest::keyClick(window->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        };
        auto* password = find<QLineEdit>(window.get(), "passwordEntry");
        auto* toggle = find(password, "passwordToggle");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->displayText().contains("s3cret"), false);
        // At the entry's right end, clear of the text.
        const QRect place = placeIn(window.get(), toggle);
        QVERIFY(place.right() < 672 && place.right() > 672 - 12);
        QVERIFY(password->textMargins().right() >= toggle->width());

        password->setFocus();
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), toggle);
        press();
        QCOMPARE(password->displayText(), QString("s3cret"));
        QCOMPARE(toggle->accessibleName(), QString("Hide password"));
        typeInto(window.get(), "x");  // keys the toggle does not use do not reach the entry
        QCOMPARE(password->text(), QString("s3cret"));
        press();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(toggle->accessibleName(), QString("Show password"));
        QCoreApplication::processEvents();
        QCOMPARE(gate.startedCount(), 0);

        password->setFocus();
        clickAt(window.get(), toggle);
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(password));
    }

    // The eye is drawn in the palette's text colour, so it shows on a light entry and a dark one.
    void passwordToggleFollowsThePalette_data() {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("base");
        QTest::newRow("light") << QColor(0, 0, 0) << QColor(255, 255, 255);
        QTest::newRow("dark") << QColor(240, 240, 240) << QColor(61, 61, 61);
    }
    void passwordToggleFollowsThePalette() {
        QFETCH(QColor, text);
        QFETCH(QColor, base);
        AppletFolder applet;
        WorkingDirectory here(applet.folder.path());
        auto window = shownWindow(std::nullopt, [](Config) -> Status { return {}; });
        QPalette palette = window->palette();
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Base, base);
        window->setPalette(palette);
        QApplication::processEvents();

        QWidget* toggle = find(window.get(), "passwordToggle");
        const QImage eye = window->grab(placeIn(window.get(), toggle)).toImage();
        int nearest = 3 * 255;
        for (int y = 0; y < eye.height(); ++y) {
            for (int x = 0; x < eye.width(); ++x) {
                const QColor pixel = eye.pixelColor(x, y);
                nearest = std::min(nearest, std::abs(pixel.red() - text.red()) +
                                                std::abs(pixel.green() - text.green()) +
                                                std::abs(pixel.blue() - text.blue()));
            }
        }
        QVERIFY2(nearest <= 12, qPrintable(QString("nearest pixel %1 away").arg(nearest)));
    }

    void prefilledFromTheLoadedRecord_data() {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("record") << true;
        QTest::newRow("none") << false;
    }
    void prefilledFromTheLoadedRecord() {
        QFETCH(bool, loaded);
        AppletFolder applet;
        WorkingDirectory here(applet.folder.path());
        std::optional<Config> config;
        if (loaded) {
            config = Config{"pbx.example", "1001", "pw", "folder", "2.0", "3.0"};
        }
        GatedApply gate;
        auto window = shownWindow(config, gate.function());
        const char* const names[] = {"domainEntry", "userNameEntry", "passwordEntry"};
        const char* const expected[] = {"pbx.example", "1001", "pw"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(find<QLineEdit>(window.get(), names[i])->text(),
                     loaded ? QString(expected[i]) : QString());
        }

        // Apply hands on the entries only: no folder or versions from the loaded record.
        clickAt(window.get(), find(window.get(), "saveButton"));
        QTRY_COMPARE(gate.startedCount(), 1);
        gate.releaseOne();
        QTRY_COMPARE(find<QLabel>(window.get(), "statusText")->text(), QString(successText));
        const Config& handed = gate.started.front();
        QCOMPARE(handed.Domain, std::string(loaded ? "pbx.example" : ""));
        QCOMPARE(handed.SipPassword, std::string(loaded ? "pw" : ""));
        QVERIFY(handed.Folder.empty() && handed.ThemeVersion.empty() &&
                handed.LanguageVersion.empty());
    }

    // The status line follows the cycle's steps and ends with the outcome: the success text, or
    // the error that standard output and the debug log get too. A blank at the end of the user
    // name goes through the server (which has such an account) and fails the final save.
    void applyAgainstTheLoopbackServer_data() {
        QTest::addColumn<int>("forceStatus");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("configLocked");
        QTest::newRow("success") << 0 << "1001" << successText << false;
        QTest::newRow("refused") << 404 << "1001"
                                 << "Error saving config: received non-200 response: 404" << false;
        QTest::newRow("blank at the end")
            << 0 << "1001 "
            << "Error saving config: failed to save config: the user value begins or ends with "
               "white space, which the configuration file cannot keep"
            << false;
        // The softphone holds Config.sqlite past the busy time-out: the settings were not
        // written, and the window says so instead of the success text.
        QTest::newRow("Config.sqlite locked")
            << 0 << "1001"
            << "Error saving config: not written: Config.sqlite (the settings, codecs and BLF "
               "keys): database is locked"
            << true;
    }
    void applyAgainstTheLoopbackServer() {
        QFETCH(int, forceStatus);
        QFETCH(QString, user);
        QFETCH(QString, outcome);
        QFETCH(bool, configLocked);
        AppletFolder applet;
        WorkingDirectory here(applet.folder.path());
        ScratchFolder program;
        QVERIFY(createSoftphoneFolder(program.path()).has_value());
        std::optional<HeldLock> lock;
        if (configLocked) {
            lock.emplace(program / "Config.sqlite", HeldLock::Kind::Write);
            QVERIFY(lock->ok.has_value());
        }

        server::ServerOptions options;
        options.DelayMilliseconds = 3000;  // long enough to see the cycle's first message
        options.ForceStatus = forceStatus;
        auto server = startLoopbackServer(options);
        addAccount(server->data(), "demo.quorvan.example", user.toStdString(), "demo-1001",
                   readFile(fs::path(TOLVANE_SOURCE_DIR) /
                            "tools/provisioning-server/sample-data/accounts/"
                            "demo.quorvan.example/1001/answer.json"));
        // The theme and translation table the answer names: an Apply that cannot write them is
        // no success.
        const fs::path sample =
            fs::path(TOLVANE_SOURCE_DIR) / "tools/provisioning-server/sample-data";
        for (const char* package : {"theme/demo-theme.zip", "language/demo-language.json"}) {
            fs::create_directories((server->data() / package).parent_path());
            fs::copy_file(sample / package, server->data() / package,
                          fs::copy_options::overwrite_existing);
        }
        HttpClient client = makeHttpClient(server->Certificates.CABundle.string());
        Site site{"127.0.0.1:" + std::to_string(server->port()), client, program.path()};

        Config stored{"demo.quorvan.example", user.toStdString(), "demo-1001", "", "", ""};
        auto window = shownWindow(stored, [&site](Config entered) {
            return applyConfigChanges(site, std::move(entered));
        });
        auto* status = find<QLabel>(window.get(), "statusText");

        // The window itself runs only without arguments, so never with the debug log; switched on
        // here to show that the outcome goes through updateStatus like every other message.
        debugLogging = true;
        const auto loggingOff = qScopeGuard([] { debugLogging = false; });
        StdoutCapture output;
        clickAt(window.get(), find(window.get(), "saveButton"));
        QTRY_COMPARE(status->text(), QString("Generating provisioning request"));
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), outcome, 30000);
        QCOMPARE(fs::exists(program / "zel_tolvane.config"), user == "1001");
        // The outcome is the last line on standard output and in the log.
        const std::string last = outcome.toStdString() + "\n";
        QTRY_VERIFY(output.sofar().ends_with(last));
        const std::string printed = output.text();
        QVERIFY(printed.find("demo-1001") == std::string::npos);
        QVERIFY(readFile(applet.folder / "zel-tolvane.log").ends_with("] " + last));
    }

    // Return in an entry, on the button or on the status line, or the keypad's Enter, applies: the
    // button is the window's default. Enter during an Apply waits its turn like any key. The busy
    // cursor shows from the first Apply to the end of the last.
    void enterApplies_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return in the domain") << "domainEntry" << int(Qt::Key_Return) << 0;
        QTest::newRow("keypad Enter in the password")
            << "passwordEntry" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Return on the button") << "saveButton" << int(Qt::Key_Return) << 0;
        QTest::newRow("Return on the status line") << "statusContainer" << int(Qt::Key_Return) << 0;
    }
    void enterApplies() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        AppletFolder applet;
        WorkingDirectory here(applet.folder.path());
        GatedApply gate;
        auto window = shownWindow(Config{"pbx.example", "1001", "pw", "", "", ""}, gate.function());
        auto* domain = find<QLineEdit>(window.get(), "domainEntry");
        QWidget* focused = find(window.get(), qPrintable(focus));
        focused->setFocus();
        const auto press = [&] {
            QTest::keyClick(window->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        };
        StdoutCapture quiet;

        QVERIFY(QApplication::overrideCursor() == nullptr);
        press();
        QTRY_COMPARE(gate.startedCount(), 1);
        QVERIFY(QApplication::overrideCursor() != nullptr);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);

        // Typed during the Apply, then Enter: both held, then replayed in order, so the second
        // Apply reads what was typed.
        const bool inDomain = focused == domain;
        if (inDomain) {
            QTest::keyClick(window->windowHandle(), Qt::Key_End);
            typeInto(window.get(), ".net");
        }
        press();
        QCOMPARE(gate.startedCount(), 1);
        QCOMPARE(domain->text(), QString("pbx.example"));
        gate.releaseOne();
        QTRY_COMPARE(gate.startedCount(), 2);
        QCOMPARE(gate.started[1].Domain, std::string(inDomain ? "pbx.example.net" : "pbx.example"));
        QVERIFY(QApplication::overrideCursor() != nullptr);
        gate.releaseOne();
        QTRY_COMPARE(find<QLabel>(window.get(), "statusText")->text(), QString(successText));
        QTRY_VERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(gate.mostAtOnce.load(), 1);
    }

    // Clicks, typing and Space that arrive during an Apply wait for it, in their order: the second
    // Apply starts only after the first and reads what was typed meanwhile.
    void inputDuringAnApplyWaitsItsTurn() {
        AppletFolder applet;
        WorkingDirectory here(applet.folder.path());
        GatedApply gate;
        auto window = shownWindow(Config{"pbx.example", "10", "pw", "", "", ""}, gate.function());
        auto* user = find<QLineEdit>(window.get(), "userNameEntry");
        auto* button = find<QPushButton>(window.get(), "saveButton");

        clickAt(window.get(), button);
        QTRY_COMPARE(gate.startedCount(), 1);
        clickAt(window.get(), user);
        QTest::keyClick(window->windowHandle(), Qt::Key_End);
        typeInto(window.get(), "01");
        clickAt(window.get(), button);
        // The input arrived synchronously; whatever it set in motion is delivered now. Held, not
        // lost: neither the text nor a second Apply (mostAtOnce below tells of one that ran
        // beside the first).
        QCoreApplication::processEvents();
        QCOMPARE(user->text(), QString("10"));
        QCOMPARE(gate.startedCount(), 1);

        gate.releaseOne();
        QTRY_COMPARE(gate.startedCount(), 2);
        QCOMPARE(user->text(), QString("1001"));
        QCOMPARE(gate.started[0].SipUsername, std::string("10"));
        QCOMPARE(gate.started[1].SipUsername, std::string("1001"));

        // The Space key on the focused button taps it; held too while the second Apply runs.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(button));
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        gate.releaseOne();
        QTRY_COMPARE(gate.startedCount(), 3);
        gate.releaseOne();
        QTRY_COMPARE(find<QLabel>(window.get(), "statusText")->text(), QString(successText));
        QCOMPARE(gate.mostAtOnce.load(), 1);
    }

    // Esc closes the window as its close box does, wherever the focus is.
    void escapeClosesTheWindow_data() {
        QTest::addColumn<QString>("focus");
        for (const char* name :
             {"domainEntry", "passwordEntry", "passwordToggle", "saveButton", "statusContainer"}) {
            QTest::newRow(name) << name;
        }
    }
    void escapeClosesTheWindow() {
        QFETCH(QString, focus);
        AppletFolder applet;
        WorkingDirectory here(applet.folder.path());
        auto window = shownWindow(std::nullopt, [](Config) -> Status { return {}; });
        find(window.get(), qPrintable(focus))->setFocus();
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
    }

    void missingHeaderLeavesAnEmptyBand() {
        AppletFolder applet(/*withHeader=*/false);
        WorkingDirectory here(applet.folder.path());
        auto window = shownWindow(std::nullopt, [](Config) -> Status { return {}; });
        QCOMPARE(placeIn(window.get(), find(window.get(), "header")), QRect(0, 0, 760, 100));
        QVERIFY(!find(window.get(), "headerImage")->isVisible());
        QCOMPARE(placeIn(window.get(), find(window.get(), "domainEntry")).x(), 278);
    }

    // Closing the window while the server keeps the request waiting ends the applet at once,
    // before any answer, with the configuration file whole; Esc, never held, does the same.
    // Runs in a child process (this program again), since the process ends.
    void closingDuringAnApplyEndsTheApplet_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("close box") << "close";
        QTest::newRow("Esc") << "escape";
    }
    void closingDuringAnApplyEndsTheApplet() {
        QFETCH(QString, how);
        AppletFolder applet;
        ScratchFolder program;
        ScratchFolder certificates;
        TestCertificates certificate = makeTestCertificates(certificates.path());
        // The server marks the request's arrival with a file, for the child to close the window
        // at that moment; the request then waits, no answer comes.
        const fs::path arrived = certificates / "request-arrived";
        StallingServerOptions stall;
        stall.CertFile = certificate.ServerCert;
        stall.KeyFile = certificate.ServerKey;
        stall.Silence = std::chrono::seconds(60);
        stall.Answer = [&](std::string_view) {
            writeFile(arrived, "");
            return StallingReply{};
        };
        StallingServer server(stall);

        ProcessOutcome outcome =
            runProcess(QCoreApplication::applicationFilePath().toStdString(),
                       {closeDuringApplyArgument, "127.0.0.1:" + std::to_string(server.port()),
                        certificate.CABundle.string(), program.path().string(), arrived.string(),
                        how.toStdString()},
                       applet.folder.path(), {{"QT_QPA_PLATFORM", "offscreen"}});
        QCOMPARE(outcome.exitStatus, 0);
        QVERIFY2(
            outcome.standardOutput.find("Generating provisioning request\n") != std::string::npos,
            outcome.standardOutput.c_str());
        QVERIFY(outcome.standardOutput.find("Requested provisioning from") == std::string::npos);
        QCOMPARE(server.connections(), 1);
        Result<Config> stored = loadConfigFromPath(program / "zel_tolvane.config");
        QVERIFY2(stored.has_value(), stored ? "" : stored.error().message.c_str());
        QCOMPARE(stored->SipUsername, std::string("1001"));
    }

    // The real binary with a header but no icon in its "assets": the read error and status 2.
    void unreadableIconStopsTheApplet() {
        ScratchFolder program;
        fs::path applet = installApplet(program.path());
        fs::create_directories(program / "assets");
        fs::copy_file(fs::path(TOLVANE_SOURCE_DIR) / "assets/header.png",
                      program / "assets/header.png");
        ProcessOutcome outcome = runProcess(applet, {}, program.path(),
                                            {{"QT_QPA_PLATFORM", "offscreen"},
                                             {"PROCESSOR_IDENTIFIER", "test"},
                                             {"USERPROFILE", program.path().string()}});
        QCOMPARE(outcome.exitStatus, 2);
        QVERIFY2(outcome.standardError.find("assets/zel-app-icon-256.png") != std::string::npos,
                 outcome.standardError.c_str());
    }
};

// The child of closingDuringAnApplyEndsTheApplet: the window as the applet shows it, against a
// server that keeps the request waiting. Taps Apply, then closes the window once the server has
// marked the request's arrival (argv[5]), as argv[6] says: "close" as the close box does, "escape"
// with Esc. showGUI returning at all means the process did not end at the close.
int closeDuringApply(int argc, char** argv) {
    QApplication application(argc, argv);
    HttpClient client = makeHttpClient(argv[3]);
    Site site{argv[2], client, fs::path(argv[4])};

    QTimer poll;
    bool tapped = false;
    bool closing = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* window = nullptr;
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->objectName() == "configurationWindow") {
                window = candidate;
            }
        }
        if (window == nullptr || !window->windowHandle() || !window->windowHandle()->isExposed()) {
            return;
        }
        if (!tapped) {
            clickAt(window, window->findChild<QWidget*>("saveButton"));
            tapped = true;
        } else if (!closing && fs::exists(argv[5])) {
            // The request reached the server, which keeps it waiting.
            closing = true;
            if (std::string_view(argv[6]) == "escape") {
                QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
            } else {
                window->close();
            }
        }
    });
    poll.start(10);
    Status shown =
        showGUI(Config{"demo.quorvan.example", "1001", "pw", "", "", ""},
                [&site](Config entered) { return applyConfigChanges(site, std::move(entered)); });
    std::fprintf(stderr, "showGUI returned: %s\n",
                 shown ? "closed" : shown.error().message.c_str());
    return 3;
}

// The window for accessibility_test.py, which reads it through AT-SPI: opened with a stored
// account in a working folder with the pictures, its Apply reporting two steps a moment apart
// and then succeeding, each on the status line. Ends when the window is closed.
int accessibilityProbe(int argc, char** argv) {
    QApplication application(argc, argv);
    AppletFolder applet;
    WorkingDirectory here(applet.folder.path());
    Status shown = showGUI(Config{"pbx.example", "1001", "pw", "", "", ""}, [](Config) -> Status {
        updateStatus("Generating provisioning request");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        updateStatus("Requested provisioning from https://pbx.example/tolvane");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return {};
    });
    if (!shown) {
        std::fprintf(stderr, "%s\n", shown.error().message.c_str());
        return 2;
    }
    return 0;
}

// QTEST_MAIN's work, after libcurl's global set-up, which must come before any thread.
int main(int argc, char** argv) {
    if (Status http = initHttp(); !http) {
        std::fprintf(stderr, "%s\n", http.error().message.c_str());
        return 1;
    }
    if (argc == 7 && std::string_view(argv[1]) == closeDuringApplyArgument) {
        return closeDuringApply(argc, argv);
    }
    if (argc == 2 && std::string_view(argv[1]) == accessibilityProbeArgument) {
        return accessibilityProbe(argc, argv);
    }
    QApplication application(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "window_test.moc"
