// The Qt window's controls that do more than Qt's own: the password entry with its show/hide
// toggle, and the status line that scrolls sideways.
#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include "window/core.h"

namespace tolvane::gui::qt {

QColor qColour(Colour colour);

// The eye on the password entry, in `colour`: open while the password is masked (press to show
// it), struck through while it is shown. Drawn at the size it is shown at, so that no scaling
// blurs the colour.
QIcon eyeIcon(bool struckThrough, const QColor& colour, int size, qreal pixelRatio);

// The show/hide control at the password entry's right end. A button of its own rather than an
// action of the entry, so that Tab reaches it (after the entry) and Space presses it; the eye is
// drawn in the palette's text colour, and drawn again when the palette changes, so that it shows
// in light and dark palettes alike.
class PasswordToggle : public QToolButton {
public:
    static constexpr int side = 29;
    static constexpr int iconSide = 20;

    explicit PasswordToggle(QLineEdit* password);

    // Keeps it at the entry's right end, vertically centred, and the typed text clear of it.
    void place();

protected:
    void changeEvent(QEvent* event) override;
    // Space and Enter press it; keys it does not use stop here rather than reach the entry
    // behind it (Esc, which closes the window, is taken before it sees it).
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool shown() const { return password_->echoMode() == QLineEdit::Normal; }
    void refresh();

    QLineEdit* password_;
};

// The masked entry with its toggle.
class PasswordEntry : public QLineEdit {
public:
    PasswordEntry();

    PasswordToggle* toggle;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The status line's text. Screen readers see it as a status bar named by its message, and hear
// each new message through the change of that name, which QLabel raises as its text changes.
class StatusText : public QLabel {
public:
    StatusText();
};

// The status line: one line of white text, vertically centred in the dark band whatever its
// length. A message longer than the band scrolls sideways by the wheel or, once the line has the
// focus, by the arrow keys, Home and End; no scroll bar shows, since one would cover the lower
// part of the band and push the text off centre. A fade at either end says that more text lies
// beyond it, and a thin frame shows the focus.
class StatusLine : public QScrollArea {
public:
    explicit StatusLine(StatusText* text);

    // A new message is read from its start.
    void showText(const QString& text);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Drawn over the text; lets the mouse through to it.
    class Overlay : public QWidget {
    public:
        explicit Overlay(StatusLine* line);

    protected:
        void paintEvent(QPaintEvent*) override;

    private:
        StatusLine* line_;
    };

    Overlay* overlay_;
};

}  // namespace tolvane::gui::qt
