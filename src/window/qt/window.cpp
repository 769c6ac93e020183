// The configuration window drawn with Qt Widgets (Linux): with controls.cpp the only units that
// include Qt. Its texts, colours, geometry and Apply rules come from window/core.h.
#include "window/qt/window.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include "buildsettings.h"
#include "platform/files.h"
#include "window/core.h"
#include "window/qt/controls.h"

namespace tolvane {

namespace {

using namespace gui;
using namespace gui::qt;

// A rectangle whose preferred size is its minimum size, so that boxes lay it out at that size.
class Rect : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return minimumSize(); }
};

QWidget* rect(const char* name, int width, int height) {
    auto* widget = new Rect;
    widget->setObjectName(name);
    widget->setMinimumSize(width, height);
    return widget;
}

QWidget* filledRect(const char* name, Colour colour, int width, int height) {
    QWidget* widget = rect(name, width, height);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, qColour(colour));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    return widget;
}

void setTextColour(QWidget* widget, Colour colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, qColour(colour));
    widget->setPalette(palette);
}

QLabel* textObject(const char* name, const QString& text, Colour colour, QLabel* label = nullptr) {
    if (label == nullptr) {
        label = new QLabel;
    }
    label->setText(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColour(label, colour);
    return label;
}

// Children side by side at their preferred widths and the full height (or top to bottom at their
// preferred heights and the full width), one padding apart; room left over stays at the end.
QWidget* box(const char* name, Qt::Orientation orientation,
             std::initializer_list<QWidget*> children) {
    auto* widget = new QWidget;
    widget->setObjectName(name);
    auto* layout = orientation == Qt::Horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(widget))
                                                 : new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(padding);
    for (QWidget* child : children) {
        QSizePolicy policy = child->sizePolicy();
        if (orientation == Qt::Horizontal) {
            policy.setHorizontalPolicy(QSizePolicy::Fixed);
        } else {
            policy.setVerticalPolicy(QSizePolicy::Fixed);
        }
        child->setSizePolicy(policy);
        layout->addWidget(child);
    }
    layout->addStretch(1);
    return widget;
}

// Every child over the whole area, the last one in front.
QWidget* stack(const char* name, std::initializer_list<QWidget*> children) {
    auto* widget = new QWidget;
    widget->setObjectName(name);
    auto* layout = new QStackedLayout(widget);
    layout->setStackingMode(QStackedLayout::StackAll);
    for (QWidget* child : children) {
        layout->addWidget(child);
    }
    layout->setCurrentIndex(layout->count() - 1);
    return widget;
}

QLineEdit* entry(QLineEdit* input, const char* name, const char* placeholder,
                 const char* accessibleName) {
    input->setObjectName(name);
    input->setPlaceholderText(placeholder);
    input->setAccessibleName(accessibleName);
    input->setMinimumHeight(controlHeight);
    return input;
}

bool isHeldInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
    }
}

bool isEscape(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_Escape &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Makes again, when it is replayed, an input event that was held. A mouse event is made only
// then: its point is shared with the pointing device, which moves it on with every later event.
using EventMaker = std::function<std::unique_ptr<QEvent>()>;

EventMaker remake(const QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
        event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        return [type = mouse->type(), position = mouse->position(),
                scenePosition = mouse->scenePosition(), globalPosition = mouse->globalPosition(),
                button = mouse->button(), buttons = mouse->buttons(),
                modifiers = mouse->modifiers(), device = mouse->pointingDevice(),
                timestamp = mouse->timestamp()]() -> std::unique_ptr<QEvent> {
            auto remade = std::make_unique<QMouseEvent>(
                type, position, scenePosition, globalPosition, button, buttons, modifiers, device);
            remade->setTimestamp(timestamp);
            return remade;
        };
    }
    std::shared_ptr<QEvent> copy(event->clone());
    return [copy] { return std::unique_ptr<QEvent>(copy->clone()); };
}

// Hands the toolkit-free runner what it needs from Qt: the entries, the status line, a wake-up on
// the GUI thread, and the input that reaches the window while it holds input.
class QtApplyRunner : public QObject {
public:
    QtApplyRunner(QWidget* window, QLineEdit* domain, QLineEdit* user, QLineEdit* password,
                  StatusLine* status, ApplyFunction apply)
        : window_(window),
          runner_(std::move(apply),
                  ApplyHooks{
                      .readEntries =
                          [domain, user, password] {
                              return configFromEntries(domain->text().toStdString(),
                                                       user->text().toStdString(),
                                                       password->text().toStdString());
                          },
                      // Called on whatever thread reports; the text is set on the GUI thread.
                      // Every message reaches screen readers as a change of the status text's
                      // name; AT-SPI has no way for Qt to ask for one to be said at once.
                      .showStatus =
                          [this, status](std::string message, Announcement) {
                              QMetaObject::invokeMethod(
                                  this,
                                  [status, text = QString::fromStdString(statusLineText(message))] {
                                      status->showText(text);
                                  },
                                  Qt::QueuedConnection);
                          },
                      .wake =
                          [this] {
                              QMetaObject::invokeMethod(
                                  this, [this] { runner_.finishApply(); }, Qt::QueuedConnection);
                          },
                      .busyChanged = [this](bool busy) { showBusy(busy); },
                  }) {
        qApp->installEventFilter(this);
    }

    ~QtApplyRunner() override { showBusy(false); }
    QtApplyRunner(const QtApplyRunner&) = delete;
    QtApplyRunner& operator=(const QtApplyRunner&) = delete;

    bool busy() const { return runner_.busy(); }
    void requestApply() { runner_.requestApply(); }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!isHeldInput(event->type()) || !belongsToWindow(target, event)) {
            return false;
        }
        // Esc closes the window as its close box does, at once, also during an Apply: it is
        // never held.
        if (isEscape(event)) {
            window_->close();
            return true;
        }
        if (!runner_.holding()) {
            return false;
        }
        runner_.hold([target = QPointer<QObject>(target), make = remake(event)] {
            if (target) {
                std::unique_ptr<QEvent> remade = make();
                QCoreApplication::sendEvent(target, remade.get());
            }
        });
        return true;
    }

private:
    // The wait-with-arrow cursor over the window while Applies run: held input shows only
    // afterwards, and this says why. The applet has this one window, so the application's cursor
    // is the window's.
    void showBusy(bool busy) {
        if (busy && !busyCursor_) {
            QApplication::setOverrideCursor(Qt::BusyCursor);
        } else if (!busy && busyCursor_) {
            QApplication::restoreOverrideCursor();
        }
        busyCursor_ = busy;
    }

    // Input reaches the window's platform window first and is then handed to a widget; input
    // sent straight to a widget (as the platform or a test may) is held there.
    bool belongsToWindow(QObject* target, QEvent* event) const {
        if (target == window_->windowHandle()) {
            return true;
        }
        return event->spontaneous() && target->isWidgetType() &&
               static_cast<QWidget*>(target)->window() == window_;
    }

    QWidget* window_;
    bool busyCursor_ = false;
    ApplyRunner runner_;
};

// A transparent filler 1 wide and `height` high.
QWidget* createVerticalSpacer(float height) {
    return rect("verticalSpacer", 1, static_cast<int>(height));
}

// One row of the form: a gap of 67, the label in a column `labelColumnEnd` - 67 wide, the input
// `inputColumnWidth` wide.
QWidget* createFormRow(const std::string& labelText, QWidget* inputWidget, float labelColumnEnd,
                       float inputColumnWidth) {
    QLabel* label = textObject("label", QString::fromStdString(labelText), labelColour);
    label->setBuddy(inputWidget);
    const int labelColumn = static_cast<int>(labelColumnEnd) - labelGap;
    const int inputHeight = inputWidget->minimumSizeHint().height();
    return box(
        "formRow", Qt::Horizontal,
        {rect("spacer", labelGap, 0),
         stack("labelContainer",
               {rect("labelRect", labelColumn, label->minimumSizeHint().height()), label}),
         stack("inputContainer",
               {rect("inputRect", static_cast<int>(inputColumnWidth), inputHeight), inputWidget})});
}

// The top-level window. It stops the runner (waiting for a running Apply) before its widgets go.
class ConfigurationWindow : public QWidget {
public:
    ConfigurationWindow() = default;
    ~ConfigurationWindow() override { runner.reset(); }
    ConfigurationWindow(const ConfigurationWindow&) = delete;
    ConfigurationWindow& operator=(const ConfigurationWindow&) = delete;

    std::unique_ptr<QtApplyRunner> runner;
    QPushButton* defaultButton = nullptr;

protected:
    // The button is the window's default, as on a dialog: Enter that no widget takes (an entry
    // passes it on) taps it. Held during an Apply like any key, it taps when replayed.
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            defaultButton != nullptr) {
            defaultButton->click();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

std::unique_ptr<ConfigurationWindow> buildWindow(const std::optional<Config>& config,
                                                 ApplyFunction apply, std::string_view iconBytes) {
    auto window = std::make_unique<ConfigurationWindow>();
    window->setObjectName("configurationWindow");
    window->setWindowTitle(windowTitle);
    window->setFixedSize(windowWidth, windowHeight);
    QFont font = QApplication::font();
    font.setPixelSize(standardTextSize);
    window->setFont(font);

    QPixmap icon;
    icon.loadFromData(reinterpret_cast<const uchar*>(iconBytes.data()),
                      static_cast<uint>(iconBytes.size()), "PNG");
    if (!icon.isNull()) {
        QApplication::setWindowIcon(QIcon(icon));
        window->setWindowIcon(QIcon(icon));
    }

    QWidget* appBackground = filledRect("appBackground", appBackgroundColour, 0, 0);
    appBackground->resize(windowWidth, windowHeight);

    // One picture pixel per screen pixel; a missing or undecodable picture takes no room.
    auto* headerImage = new QLabel;
    headerImage->setObjectName("headerImage");
    headerImage->setAlignment(Qt::AlignCenter);
    QPixmap headerPicture(QString::fromStdString(pathToUtf8(assetPath(headerPath))));
    if (headerPicture.isNull()) {
        headerImage->hide();
    } else {
        headerPicture.setDevicePixelRatio(qApp->devicePixelRatio());
        headerImage->setPixmap(headerPicture);
        headerImage->setMinimumSize(headerPicture.deviceIndependentSize().toSize());
    }
    QWidget* header = stack(
        "header",
        {filledRect("headerBackground", headerColour, windowWidth, headerHeight),
         box("headerContent", Qt::Horizontal, {rect("headerSpacer", edgeGap, 0), headerImage})});

    QLineEdit* domain =
        entry(new QLineEdit, "domainEntry", domainPlaceholder, domainAccessibleName);
    QLineEdit* user = entry(new QLineEdit, "userNameEntry", userPlaceholder, userAccessibleName);
    auto* password = new PasswordEntry;
    entry(password, "passwordEntry", passwordPlaceholder, passwordAccessibleName);
    if (config) {
        domain->setText(QString::fromStdString(config->Domain));
        user->setText(QString::fromStdString(config->SipUsername));
        password->setText(QString::fromStdString(config->SipPassword));
    }

    QWidget* formRows = box("formRows", Qt::Vertical,
                            {createVerticalSpacer(rowGap),
                             box("formRow", Qt::Vertical,
                                 {createFormRow(domainLabel, domain, labelWidth, inputWidth),
                                  createVerticalSpacer(rowGap)}),
                             box("formRow", Qt::Vertical,
                                 {createFormRow(userLabel, user, labelWidth, inputWidth),
                                  createVerticalSpacer(rowGap)}),
                             box("formRow", Qt::Vertical,
                                 {createFormRow(passwordLabel, password, labelWidth, inputWidth),
                                  createVerticalSpacer(rowGap)})});

    auto* saveButton = new QPushButton(buttonText);
    saveButton->setObjectName("saveButton");
    saveButton->setAccessibleName(buttonText);
    saveButton->setAutoDefault(false);
    saveButton->setDefault(true);
    window->defaultButton = saveButton;
    saveButton->setMinimumHeight(controlHeight);
    QWidget* saveButtonBox =
        box("saveButtonBox", Qt::Horizontal,
            {rect("buttonSpacer", labelWidth, saveButton->sizeHint().height()), saveButton});

    QLabel* versionLabel =
        textObject("versionLabel", QString::fromStdString(versionText()), versionColour);
    QFont versionFont = versionLabel->font();
    versionFont.setPixelSize(versionTextSize);
    versionLabel->setFont(versionFont);
    versionLabel->setFixedHeight(versionLineHeight);
    QWidget* versionBox =
        box("versionBox", Qt::Horizontal, {rect("versionSpacer", edgeGap, 0), versionLabel});

    auto* statusText = static_cast<StatusText*>(
        textObject("statusText", readyText, statusTextColour, new StatusText));
    statusText->setWordWrap(false);
    auto* statusContainer = new StatusLine(statusText);
    statusContainer->setFixedSize(statusWidth, std::max({statusBandHeight, smallestScrollArea,
                                                         statusText->minimumSizeHint().height()}));
    QWidget* statusRow = stack(
        "statusRow",
        {filledRect("statusBackground", statusColour, windowWidth, statusBandHeight),
         box("statusBox", Qt::Horizontal, {rect("statusSpacer", edgeGap, 0), statusContainer})});

    QWidget* content =
        box("content", Qt::Vertical,
            {header, createVerticalSpacer(sectionGap), formRows, createVerticalSpacer(sectionGap),
             saveButtonBox, createVerticalSpacer(sectionGap), versionBox,
             createVerticalSpacer(sectionGap), statusRow});
    auto* root = new QStackedLayout(window.get());
    root->setStackingMode(QStackedLayout::StackAll);
    root->addWidget(appBackground);
    root->addWidget(content);
    root->setCurrentWidget(content);

    const auto stop = [&](TabStop at) -> QWidget* {
        switch (at) {
            case TabStop::Domain:
                return domain;
            case TabStop::User:
                return user;
            case TabStop::Password:
                return password;
            case TabStop::PasswordToggle:
                return password->toggle;
            case TabStop::Button:
                return saveButton;
            case TabStop::StatusLine:
                return statusContainer;
        }
        return nullptr;
    };
    for (std::size_t next = 1; next < std::size(tabOrder); ++next) {
        QWidget::setTabOrder(stop(tabOrder[next - 1]), stop(tabOrder[next]));
    }

    window->runner = std::make_unique<QtApplyRunner>(window.get(), domain, user, password,
                                                     statusContainer, std::move(apply));
    QObject::connect(saveButton, &QPushButton::clicked, window->runner.get(),
                     [runner = window->runner.get()] { runner->requestApply(); });
    return window;
}

}  // namespace

std::unique_ptr<QWidget> createWindow(const std::optional<Config>& config, ApplyFunction apply,
                                      std::string_view iconBytes) {
    return buildWindow(config, std::move(apply), iconBytes);
}

Status showGUI(std::optional<Config> config, ApplyFunction apply) {
    // Read before Qt starts, so that a missing icon ends the applet the same way with or
    // without a display.
    Result<std::string> icon = readAppIcon();
    if (!icon) {
        return std::unexpected(icon.error());
    }

    std::unique_ptr<QApplication> ownApplication;
    if (QApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "zel-tolvane";
        static char* argv[] = {name, nullptr};
        ownApplication = std::make_unique<QApplication>(argc, argv);
        QGuiApplication::setDesktopFileName(QString::fromUtf8(appID.data(), appID.size()));
    }

    std::unique_ptr<ConfigurationWindow> window = buildWindow(config, std::move(apply), *icon);
    window->show();
    QApplication::exec();

    // Closed in the middle of an Apply: end here rather than wait for the cycle. Every file it
    // writes is replaced whole or written by SQLite, so stopping it anywhere leaves no torn file.
    if (window->runner->busy()) {
        std::_Exit(0);
    }
    return {};
}

}  // namespace tolvane
