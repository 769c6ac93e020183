// The Qt window's controls: the password entry with its toggle, and the status line.
#include "window/qt/controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>

namespace tolvane::gui::qt {

// Builds the window's custom-drawn and custom-behaving controls. The password entry owns its
// toggle, and the entry's echo mode is the only record of whether the password shows: a click
// flips that mode, then the icon and name are derived from it. The status line is a scroll area
// around one label. Its hidden horizontal bar holds the scroll position, which wheel, keys and new
// messages change, and the bar's signals make an overlay redraw the fades.
QColor qColour(Colour colour) {
    return QColor(colour.Red, colour.Green, colour.Blue);
}

// The eye is drawn on a 64 by 64 grid scaled to the real pixels: size 20 at ratio 1.5 gives a 30
// pixel pixmap and a scale of 30/64.
QIcon eyeIcon(bool struckThrough, const QColor& colour, int size, qreal pixelRatio) {
    const int pixels = static_cast<int>(size * pixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / 64.0, pixels / 64.0);
    painter.setPen(QPen(colour, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath eye;
    eye.moveTo(6, 32);
    eye.quadTo(32, 4, 58, 32);
    eye.quadTo(32, 60, 6, 32);
    painter.drawPath(eye);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(32, 32), 9, 9);
    if (struckThrough) {
        painter.drawLine(12, 54, 52, 10);
    }
    painter.end();
    // Set only after painting: a painter opened on a pixmap that already had the ratio would scale
    // by it a second time.
    pixmap.setDevicePixelRatio(pixelRatio);
    return QIcon(pixmap);
}

PasswordToggle::PasswordToggle(QLineEdit* password) : QToolButton(password), password_(password) {
    setObjectName("passwordToggle");
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);  // a click leaves the focus in the entry
    setCursor(Qt::ArrowCursor);
    setFixedSize(side, side);
    setIconSize(QSize(iconSide, iconSide));
    connect(this, &QToolButton::clicked, this, [this] {
        password_->setEchoMode(shown() ? QLineEdit::Password : QLineEdit::Normal);
        refresh();
    });
    refresh();
}

// With an entry 200 wide and 37 high the margin is (37 - 29) / 2 = 4, so the button goes to x 167,
// y 4, and the text keeps 33 clear on the right.
void PasswordToggle::place() {
    const int margin = (password_->height() - side) / 2;
    move(password_->width() - side - margin, margin);
    password_->setTextMargins(0, 0, side + margin, 0);
}

void PasswordToggle::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
}

void PasswordToggle::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button, as Space does: it shows or hides the password and sends
    // nothing.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        event->accept();
        return;
    }
    QToolButton::keyPressEvent(event);
    // Comes after the base call, which ignores keys it does not use; an ignored key would go on to
    // the parent, the entry.
    event->accept();
}

// Reads the entry's current echo mode, so it must run after each change of that mode.
void PasswordToggle::refresh() {
    setIcon(eyeIcon(shown(), palette().color(QPalette::Text), iconSide, devicePixelRatio()));
    const QString name = QString::fromUtf8(passwordToggleName(shown()));
    setAccessibleName(name);
    setToolTip(name);
}

PasswordEntry::PasswordEntry() {
    // Must precede the toggle, whose constructor draws its first icon from this mode; an entry
    // starts out unmasked.
    setEchoMode(QLineEdit::Password);
    toggle = new PasswordToggle(this);
}

void PasswordEntry::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    toggle->place();
}

namespace {

// The status text's accessible side: the status bar role, and the message as its name (what
// Qt gives a label), whatever accessible name the label may be given.
class StatusTextAccessible : public QAccessibleWidget {
public:
    explicit StatusTextAccessible(StatusText* text)
        : QAccessibleWidget(text, QAccessible::StatusBar) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            return static_cast<const QLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

// The type is checked by cast, as StatusText declares no meta-object and so reports QLabel's class
// name. Null leaves any other object to Qt's own handling.
QAccessibleInterface* statusTextAccessible(const QString&, QObject* object) {
    if (auto* text = dynamic_cast<StatusText*>(object)) {
        return new StatusTextAccessible(text);
    }
    return nullptr;
}

}  // namespace

StatusText::StatusText() {
    // Once, before any screen reader asks about a status text.
    static const bool installed = (QAccessible::installFactory(statusTextAccessible), true);
    (void)installed;
}

StatusLine::StatusLine(StatusText* text) : overlay_(new Overlay(this)) {
    setObjectName("statusContainer");
    setAccessibleName(statusAccessibleName);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    // The scroll area takes ownership of the label and turns on its background fill, so the fill
    // can be cleared only afterwards.
    setWidget(text);
    // Let the dark band show through.
    text->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The overlay is a child of the scroll area, not of the viewport, so it stays put while the
    // text moves beneath it.
    overlay_->raise();
    auto repaint = [this] { overlay_->update(); };
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, overlay_, repaint);
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, overlay_, repaint);
}

void StatusLine::showText(const QString& text) {
    static_cast<QLabel*>(widget())->setText(text);
    // Zero is the bar's minimum for short and long texts alike, so this holds even if the range
    // has not yet followed the new text.
    horizontalScrollBar()->setValue(0);
}

void StatusLine::wheelEvent(QWheelEvent* event) {
    // Either wheel direction scrolls sideways: there is nothing to scroll up or down.
    QScrollBar* bar = horizontalScrollBar();
    const auto along = [](QPoint delta) { return delta.x() != 0 ? delta.x() : delta.y(); };
    // Pixel deltas are used as they are. Otherwise 120 units make one notch: -120 with 3 lines and
    // a step of 20 gives -60, which moves the bar on by 60. Multiplying before dividing keeps
    // fractions of a notch from being lost.
    const int pixels = !event->pixelDelta().isNull()
                           ? along(event->pixelDelta())
                           : along(event->angleDelta()) * QApplication::wheelScrollLines() *
                                 bar->singleStep() / 120;
    bar->setValue(bar->value() - pixels);
    event->accept();
}

void StatusLine::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = horizontalScrollBar();
    if (event->key() == Qt::Key_Home) {
        bar->setValue(bar->minimum());
    } else if (event->key() == Qt::Key_End) {
        bar->setValue(bar->maximum());
    } else {
        QScrollArea::keyPressEvent(event);
    }
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // No layout manages the overlay, so it must be resized by hand.
    overlay_->setGeometry(rect());
}

void StatusLine::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    overlay_->update();
}

void StatusLine::focusOutEvent(QFocusEvent* event) {
    QScrollArea::focusOutEvent(event);
    overlay_->update();
}

StatusLine::Overlay::Overlay(StatusLine* line) : QWidget(line), line_(line) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StatusLine::Overlay::paintEvent(QPaintEvent*) {
    static constexpr int fadeWidth = 24;
    QPainter painter(this);
    const QScrollBar* bar = line_->horizontalScrollBar();
    const QColor band = qColour(statusColour);
    // The same colour at zero alpha, so that only the opacity changes across a fade.
    QColor clear = band;
    clear.setAlpha(0);
    // With a range of 0 to 100, value 0 draws only the right fade, 40 both and 100 only the left.
    // Text that fits has an empty range and gets neither.
    if (bar->value() > bar->minimum()) {
        QLinearGradient fade(0, 0, fadeWidth, 0);
        fade.setColorAt(0, band);
        fade.setColorAt(1, clear);
        painter.fillRect(0, 0, fadeWidth, height(), fade);
    }
    if (bar->value() < bar->maximum()) {
        QLinearGradient fade(width() - fadeWidth, 0, width(), 0);
        fade.setColorAt(0, clear);
        fade.setColorAt(1, band);
        painter.fillRect(width() - fadeWidth, 0, fadeWidth, height(), fade);
    }
    if (line_->hasFocus()) {
        QColor frame = qColour(statusTextColour);
        frame.setAlpha(140);
        painter.setPen(QPen(frame, 1, Qt::DotLine));
        // The half pixel puts the one-wide pen on pixel centres, leaving two clear pixels outside
        // the frame.
        painter.drawRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
    }
}

}  // namespace tolvane::gui::qt
