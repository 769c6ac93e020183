// The configuration window (Qt Widgets). The only unit that includes Qt: the rest of the applet
// reaches the window through the status sink of report.h and nothing else.
#include "gui.h"

#include <QAction>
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
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <thread>
#include <utility>

#include "buildsettings.h"
#include "platform.h"
#include "report.h"

namespace tolvane {

namespace {

// Qt's widgets carry their own inner margins, so the gaps between the window's objects are ours:
// one padding between neighbours in every box, none around a box.
constexpr int padding = 4;
constexpr int headerHeight = 100;
constexpr int statusBandHeight = 30;
// A scroll area is never lower than this, so the status band comes out 32 high.
constexpr int smallestScrollArea = 32;
constexpr int edgeGap = 22;
constexpr int labelGap = 67;
constexpr int labelWidth = 270;
constexpr int inputWidth = 394;
// Qt has no theme text size of its own (its default font depends on the desktop), so the window
// uses the size its layout was drawn for; the version line is smaller.
constexpr int standardTextSize = 14;
constexpr int versionTextSize = 12;
// The window's fixed height was laid out for entries and a button this high (text and an inner
// margin of 8 above and below); Qt's own are lower and would leave an empty strip under the
// status band.
constexpr int controlHeight = 37;

constexpr char iconPath[] = "assets/zel-app-icon-256.png";
constexpr char headerPath[] = "assets/header.png";
constexpr char successMessage[] = "Config saved successfully - You can now close this application!";

const QColor appBackgroundColour(222, 222, 222);
const QColor headerColour(169, 169, 169);
const QColor statusColour(88, 88, 88);
const QColor labelColour(40, 40, 40);
const QColor versionColour(128, 128, 128);
const QColor statusTextColour(255, 255, 255);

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

QWidget* filledRect(const char* name, const QColor& colour, int width, int height) {
    QWidget* widget = rect(name, width, height);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    return widget;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QLabel* textObject(const char* name, const QString& text, const QColor& colour) {
    auto* label = new QLabel(text);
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

// The eye on the password entry: open while the password is masked (press to show it), struck
// through while it is shown.
QIcon eyeIcon(bool struckThrough) {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath eye;
    eye.moveTo(6, 32);
    eye.quadTo(32, 4, 58, 32);
    eye.quadTo(32, 60, 6, 32);
    painter.drawPath(eye);
    painter.setBrush(QColor(90, 90, 90));
    painter.drawEllipse(QPointF(32, 32), 8, 8);
    if (struckThrough) {
        painter.drawLine(12, 54, 52, 10);
    }
    painter.end();
    return QIcon(pixmap);
}

void addPasswordToggle(QLineEdit* password) {
    QAction* toggle = password->addAction(eyeIcon(false), QLineEdit::TrailingPosition);
    toggle->setObjectName("passwordToggle");
    toggle->setText("Show password");
    QObject::connect(toggle, &QAction::triggered, password, [password, toggle] {
        const bool masked = password->echoMode() == QLineEdit::Password;
        password->setEchoMode(masked ? QLineEdit::Normal : QLineEdit::Password);
        toggle->setIcon(eyeIcon(masked));
        toggle->setText(masked ? "Hide password" : "Show password");
    });
}

QLineEdit* entry(const char* name, const char* placeholder, const char* accessibleName) {
    auto* input = new QLineEdit;
    input->setObjectName(name);
    input->setPlaceholderText(placeholder);
    input->setAccessibleName(accessibleName);
    input->setMinimumHeight(controlHeight);
    return input;
}

// The status line shows one line: line breaks in a message become blanks there (the log and
// standard output keep them).
QString oneLine(const std::string& message) {
    QString text = QString::fromStdString(message);
    for (QChar& character : text) {
        if (character == u'\n' || character == u'\r') {
            character = u' ';
        }
    }
    return text;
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

// Runs each Apply on a worker thread so that the window keeps painting, and holds the keys and
// clicks that reach the window meanwhile, replaying them in arrival order when the Apply ends. A
// held click on the button thus starts the next Apply only after the current one, reading the
// entries as they are then.
class ApplyRunner : public QObject {
public:
    ApplyRunner(QWidget* window, QLineEdit* domain, QLineEdit* user, QLineEdit* password,
                QLabel* status, ApplyFunction apply)
        : window_(window),
          domain_(domain),
          user_(user),
          password_(password),
          status_(status),
          apply_(std::move(apply)) {
        qApp->installEventFilter(this);
        // Called on whatever thread reports; the text is set on the GUI thread.
        setStatusSink([this](std::string message) {
            QMetaObject::invokeMethod(
                this, [this, text = oneLine(message)] { status_->setText(text); },
                Qt::QueuedConnection);
        });
    }

    ~ApplyRunner() override {
        if (worker_.joinable()) {
            worker_.join();
        }
        setStatusSink(nullptr);
    }

    ApplyRunner(const ApplyRunner&) = delete;
    ApplyRunner& operator=(const ApplyRunner&) = delete;

    bool busy() const { return busy_; }

    // The button's handler.
    void requestApply() {
        if (holding()) {
            held_.push_back(HeldInput{});
            return;
        }
        start();
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!isHeldInput(event->type()) || !holding() || !belongsToWindow(target, event)) {
            return false;
        }
        held_.push_back(HeldInput{target, remake(event)});
        return true;
    }

private:
    struct HeldInput {
        QPointer<QObject> target;
        EventMaker event;  // none: a held Apply
    };

    bool holding() const { return (busy_ || !held_.empty()) && !replaying_; }

    // Input reaches the window's platform window first and is then handed to a widget; input
    // sent straight to a widget (as the platform or a test may) is held there.
    bool belongsToWindow(QObject* target, QEvent* event) const {
        if (target == window_->windowHandle()) {
            return true;
        }
        return event->spontaneous() && target->isWidgetType() &&
               static_cast<QWidget*>(target)->window() == window_;
    }

    void start() {
        // Read on the GUI thread, where typing changes them, so the texts are whole.
        Config config;
        config.Domain = domain_->text().toStdString();
        config.SipUsername = user_->text().toStdString();
        config.SipPassword = password_->text().toStdString();
        busy_ = true;
        worker_ = std::thread([this, config = std::move(config)]() mutable {
            Status applied = apply_(std::move(config));
            if (applied) {
                updateStatus(successMessage);
            } else {
                printLine("Error saving config: " + applied.error().message);
            }
            QMetaObject::invokeMethod(
                this, [this] { finish(); }, Qt::QueuedConnection);
        });
    }

    void finish() {
        worker_.join();
        busy_ = false;
        replay();
    }

    void replay() {
        while (!busy_ && !held_.empty()) {
            HeldInput input = std::move(held_.front());
            held_.pop_front();
            if (!input.event) {
                start();
                continue;
            }
            if (input.target) {
                replaying_ = true;
                std::unique_ptr<QEvent> event = input.event();
                QCoreApplication::sendEvent(input.target, event.get());
                replaying_ = false;
            }
        }
    }

    QWidget* window_;
    QLineEdit* domain_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLabel* status_;
    ApplyFunction apply_;
    std::thread worker_;
    bool busy_ = false;
    bool replaying_ = false;
    std::deque<HeldInput> held_;
};

// The top-level window. It stops the runner (waiting for a running Apply) before its widgets go.
class ConfigurationWindow : public QWidget {
public:
    ConfigurationWindow() = default;
    ~ConfigurationWindow() override { runner.reset(); }
    ConfigurationWindow(const ConfigurationWindow&) = delete;
    ConfigurationWindow& operator=(const ConfigurationWindow&) = delete;

    std::unique_ptr<ApplyRunner> runner;
};

std::unique_ptr<ConfigurationWindow> buildWindow(const std::optional<Config>& config,
                                                 ApplyFunction apply, std::string_view iconBytes) {
    auto window = std::make_unique<ConfigurationWindow>();
    window->setObjectName("configurationWindow");
    window->setWindowTitle("Quorvan Phone System Tolvane Provisioning");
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
    QPixmap headerPicture(headerPath);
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
        entry("domainEntry", "Enter your Quorvan Phone System Domain", "Phone System Domain");
    QLineEdit* user = entry("userNameEntry", "Enter your SIP username", "SIP Username");
    QLineEdit* password = entry("passwordEntry", "Enter your SIP password", "SIP Password");
    password->setEchoMode(QLineEdit::Password);
    addPasswordToggle(password);
    if (config) {
        domain->setText(QString::fromStdString(config->Domain));
        user->setText(QString::fromStdString(config->SipUsername));
        password->setText(QString::fromStdString(config->SipPassword));
    }

    QWidget* formRows =
        box("formRows", Qt::Vertical,
            {createVerticalSpacer(5),
             box("formRow", Qt::Vertical,
                 {createFormRow("Phone System Domain:", domain, labelWidth, inputWidth),
                  createVerticalSpacer(5)}),
             box("formRow", Qt::Vertical,
                 {createFormRow("SIP Username:", user, labelWidth, inputWidth),
                  createVerticalSpacer(5)}),
             box("formRow", Qt::Vertical,
                 {createFormRow("SIP Password:", password, labelWidth, inputWidth),
                  createVerticalSpacer(5)})});

    auto* saveButton = new QPushButton("Apply Configuration");
    saveButton->setObjectName("saveButton");
    saveButton->setAccessibleName("Apply Configuration");
    saveButton->setAutoDefault(false);
    saveButton->setMinimumHeight(controlHeight);
    QWidget* saveButtonBox =
        box("saveButtonBox", Qt::Horizontal,
            {rect("buttonSpacer", labelWidth, saveButton->sizeHint().height()), saveButton});

    QLabel* versionLabel =
        textObject("versionLabel",
                   QString("Version ") + QString::fromUtf8(appVersion.data(), appVersion.size()),
                   versionColour);
    QFont versionFont = versionLabel->font();
    versionFont.setPixelSize(versionTextSize);
    versionLabel->setFont(versionFont);
    QWidget* versionBox =
        box("versionBox", Qt::Horizontal, {rect("versionSpacer", edgeGap, 0), versionLabel});

    QLabel* statusText = textObject("statusText", "Ready to apply configuration", statusTextColour);
    statusText->setWordWrap(false);
    auto* statusContainer = new QScrollArea;
    statusContainer->setObjectName("statusContainer");
    statusContainer->setFrameShape(QFrame::NoFrame);
    statusContainer->setFocusPolicy(Qt::NoFocus);
    statusContainer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    statusContainer->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    statusContainer->setWidgetResizable(true);
    statusContainer->setWidget(statusText);
    // Let the dark band show through the scroll area.
    statusText->setAutoFillBackground(false);
    statusContainer->viewport()->setAutoFillBackground(false);
    statusContainer->setFixedSize(
        windowWidth - 2 * edgeGap,
        std::max({statusBandHeight, smallestScrollArea, statusText->minimumSizeHint().height()}));
    QWidget* statusRow = stack(
        "statusRow",
        {filledRect("statusBackground", statusColour, windowWidth, statusBandHeight),
         box("statusBox", Qt::Horizontal, {rect("statusSpacer", edgeGap, 0), statusContainer})});

    QWidget* content =
        box("content", Qt::Vertical,
            {header, createVerticalSpacer(10), formRows, createVerticalSpacer(10), saveButtonBox,
             createVerticalSpacer(10), versionBox, createVerticalSpacer(10), statusRow});
    auto* root = new QStackedLayout(window.get());
    root->setStackingMode(QStackedLayout::StackAll);
    root->addWidget(appBackground);
    root->addWidget(content);
    root->setCurrentWidget(content);

    QWidget::setTabOrder(domain, user);
    QWidget::setTabOrder(user, password);
    QWidget::setTabOrder(password, saveButton);

    window->runner = std::make_unique<ApplyRunner>(window.get(), domain, user, password, statusText,
                                                   std::move(apply));
    QObject::connect(saveButton, &QPushButton::clicked, window->runner.get(),
                     [runner = window->runner.get()] { runner->requestApply(); });
    return window;
}

}  // namespace

Result<std::string> readAppIcon() {
    FileResult<std::string> bytes = readWholeFile(iconPath);
    if (!bytes) {
        return std::unexpected(std::move(bytes.error().error));
    }
    return std::move(*bytes);
}

QWidget* createVerticalSpacer(float height) {
    return rect("verticalSpacer", 1, static_cast<int>(height));
}

QWidget* createFormRow(const std::string& labelText, QWidget* inputWidget, float labelWidth,
                       float inputWidth) {
    QLabel* label = textObject("label", QString::fromStdString(labelText), labelColour);
    label->setBuddy(inputWidget);
    const int labelColumn = static_cast<int>(labelWidth) - labelGap;
    const int inputHeight = inputWidget->minimumSizeHint().height();
    return box(
        "formRow", Qt::Horizontal,
        {rect("spacer", labelGap, 0),
         stack("labelContainer",
               {rect("labelRect", labelColumn, label->minimumSizeHint().height()), label}),
         stack("inputContainer",
               {rect("inputRect", static_cast<int>(inputWidth), inputHeight), inputWidget})});
}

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
