// The configuration window drawn with Windows' own controls (user32, gdi32, and the common
// controls 6 that the program's manifest asks for). Its texts, colours, geometry and Apply rules
// come from window/core.h; this file builds, lays out and runs it (configuration_window.h).
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>
#include <oleacc.h>
#include <shobjidl.h>
#include <wincodec.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "buildsettings.h"
#include "platform/files.h"
#include "platform/utf16_windows.h"
#include "window/core.h"
#include "window/win32/configuration_window.h"
#include "window/win32/dpi_windows.h"
#include "window/window.h"

namespace tolvane {

namespace gui::win32 {

namespace {

bool modifierHeld() {
    for (int key : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN}) {
        if ((GetKeyState(key) & 0x8000) != 0) {
            return true;
        }
    }
    return false;
}

bool isHeldInput(UINT message) {
    switch (message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
        case WM_DEADCHAR:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MBUTTONDBLCLK:
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP:
        case WM_XBUTTONDBLCLK:
            return true;
        default:
            return false;
    }
}

}  // namespace

constexpr DWORD windowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Why the window could not be made, with the system's code for it.
Status creationError() {
    return fail("could not create the configuration window: system error " +
                std::to_string(GetLastError()));
}

SIZE ConfigurationWindow::windowSizeFor(UINT dpi) const {
    RECT rect{0, 0, MulDiv(windowWidth, static_cast<int>(dpi), 96),
              MulDiv(windowHeight, static_cast<int>(dpi), 96)};
    adjustWindowRectForDpi(&rect, windowStyle, FALSE, 0, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

Status ConfigurationWindow::create(const std::optional<Config>& config,
                                   std::string_view iconBytes) {
    iconBytes_ = iconBytes;
    if (FileResult<std::string> header = readWholeFile(assetPath(headerPath))) {
        headerPixels_ = decodePicture(imaging_, *header, GUID_WICPixelFormat32bppPBGRA);
    }

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClassInfo{};
    windowClassInfo.cbSize = sizeof(windowClassInfo);
    windowClassInfo.lpfnWndProc = windowProcedure;
    windowClassInfo.hInstance = instance;
    windowClassInfo.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClassInfo.lpszClassName = windowClass;
    if (RegisterClassExW(&windowClassInfo) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return creationError();
    }

    const SIZE size = windowSizeFor(dpiForSystem());
    window_ = CreateWindowExW(0, windowClass, utf16FromUtf8(windowTitle).c_str(),
                              windowStyle | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, size.cx,
                              size.cy, nullptr, nullptr, instance, this);
    if (window_ == nullptr) {
        return creationError();
    }
    dpi_ = dpiForWindow(window_);

    auto child = [this, instance](const wchar_t* className, const std::wstring& text, DWORD style,
                                  int id) {
        return CreateWindowExW(
            0, className, text.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 0, 0,
            window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    // Each label is made just before its entry: screen readers name an entry after the text
    // that precedes it.
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        labels_[row] = child(L"STATIC", utf16FromUtf8(labelTexts[row]),
                             SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 0);
        DWORD style = WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT;
        if (entryIds[row] == passwordId) {
            style |= ES_PASSWORD;
        }
        entries_[row] = CreateWindowExW(
            WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0,
            0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(entryIds[row])), instance,
            nullptr);
        SendMessageW(entries_[row], EM_SETLIMITTEXT, 32767, 0);
        SendMessageW(entries_[row], EM_SETCUEBANNER, TRUE,
                     reinterpret_cast<LPARAM>(utf16FromUtf8(placeholders[row]).c_str()));
        SetWindowSubclass(entries_[row], entryProcedure, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    if (const auto character =
            static_cast<wchar_t>(SendMessageW(entries_[2], EM_GETPASSWORDCHAR, 0, 0));
        character != 0) {
        passwordCharacter_ = character;
    }
    // Its text is what screen readers say; it is drawn as an eye.
    toggle_ = child(L"BUTTON", utf16FromUtf8(passwordToggleName(false)),
                    WS_TABSTOP | BS_PUSHBUTTON | BS_OWNERDRAW, toggleId);
    // Over the password entry's right end (input reaches the topmost window); the tab order is
    // the window's own, not this stacking order.
    SetWindowPos(toggle_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The default button: Enter taps it wherever the focus is, except on the show/hide control,
    // which Enter presses.
    button_ = child(L"BUTTON", utf16FromUtf8(buttonText), WS_TABSTOP | BS_DEFPUSHBUTTON, buttonId);
    version_ =
        child(L"STATIC", utf16FromUtf8(versionText()), SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 0);
    // Read-only: the user can select and copy a message, and scroll a long one with the keys.
    status_ = child(L"EDIT", utf16FromUtf8(readyText),
                    WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL | ES_LEFT, statusId);

    // The labels would name the entries too, colon and all; the status line is named by its
    // message (showStatus).
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        nameForScreenReaders(entries_[row], utf16FromUtf8(accessibleNames[row]));
    }
    nameForScreenReaders(status_, utf16FromUtf8(readyText));
    setLiveSetting(Announcement::Polite);
    SetWindowSubclass(status_, statusProcedure, 1, 0);

    makeColourResources();
    makeDpiResources();
    const SIZE fitted = windowSizeFor(dpi_);
    SetWindowPos(window_, nullptr, 0, 0, fitted.cx, fitted.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    layout();
    // Once the entries have their size: an entry scrolls its text to show the caret.
    if (config) {
        const std::array<const std::string*, 3> texts{&config->Domain, &config->SipUsername,
                                                      &config->SipPassword};
        for (std::size_t row = 0; row < entries_.size(); ++row) {
            SetWindowTextW(entries_[row], utf16FromUtf8(*texts[row]).c_str());
            // The caret after the text, where typing goes on.
            const int length = GetWindowTextLengthW(entries_[row]);
            SendMessageW(entries_[row], EM_SETSEL, static_cast<WPARAM>(length), length);
        }
    }

    runner_.emplace(
        std::move(apply_),
        ApplyHooks{
            .readEntries =
                [this] {
                    return configFromEntries(utf8FromUtf16(windowText(entries_[0])),
                                             utf8FromUtf16(windowText(entries_[1])),
                                             utf8FromUtf16(windowText(entries_[2])));
                },
            // Called on the worker: the window's thread sets the text.
            .showStatus =
                [window = window_](std::string message, Announcement announcement) {
                    auto* text = new std::wstring(utf16FromUtf8(statusLineText(message)));
                    if (!PostMessageW(window, statusMessage, static_cast<WPARAM>(announcement),
                                      reinterpret_cast<LPARAM>(text))) {
                        delete text;
                    }
                },
            .wake = [window = window_] { PostMessageW(window, wakeMessage, 0, 0); },
            .busyChanged = [this](bool busy) { setBusy(busy); },
        });
    return {};
}

// Fonts, the icons and the header picture for the window's current DPI.
void ConfigurationWindow::makeDpiResources() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    LOGFONTW face{};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        face = metrics.lfMessageFont;
    }
    face.lfWidth = 0;
    face.lfHeight = -scaled(standardTextSize);
    Gdi<HFONT> font(CreateFontIndirectW(&face));
    face.lfHeight = -scaled(versionTextSize);
    Gdi<HFONT> versionFont(CreateFontIndirectW(&face));

    std::unique_ptr<std::remove_pointer_t<HDC>, DcReleaser> dc(GetDC(window_), {window_});
    const HGDIOBJ before = SelectObject(dc.get(), font.get());
    TEXTMETRICW text{};
    GetTextMetricsW(dc.get(), &text);
    SelectObject(dc.get(), before);
    textHeight_ = text.tmHeight;

    // The controls take the new fonts before the old ones go.
    for (HWND control : {labels_[0], labels_[1], labels_[2], entries_[0], entries_[1], entries_[2],
                         toggle_, button_, status_}) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    }
    SendMessageW(version_, WM_SETFONT, reinterpret_cast<WPARAM>(versionFont.get()), FALSE);
    font_ = std::move(font);
    versionFont_ = std::move(versionFont);
    // The status line's text begins where its band's spacer ends.
    SendMessageW(status_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);

    auto icon = [this](int metric) {
        const auto side = static_cast<UINT>(systemMetricsForDpi(metric, dpi_));
        std::optional<Pixels> pixels =
            decodePicture(imaging_, iconBytes_, GUID_WICPixelFormat32bppBGRA, side, side);
        return pixels ? makeIcon(*pixels) : nullptr;
    };
    bigIcon_ = icon(SM_CXICON);
    smallIcon_ = icon(SM_CXSMICON);
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_.get()));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_.get()));

    // One picture pixel per screen pixel, whatever the DPI.
    makeHeaderBitmap();
}

WindowColours windowColours(bool highContrast) {
    if (!highContrast) {
        return WindowColours{
            .system = false,
            .background = colourRef(appBackgroundColour),
            .header = colourRef(headerColour),
            .headerInk = std::nullopt,
            .band = colourRef(statusColour),
            .bandText = colourRef(statusTextColour),
            .label = colourRef(labelColour),
            .version = colourRef(versionColour),
        };
    }
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    return WindowColours{
        .system = true,
        .background = window,
        .header = window,
        .headerInk = text,
        .band = text,
        .bandText = window,
        .label = text,
        .version = text,
    };
}

bool highContrastOn() {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof(contrast);
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

void ConfigurationWindow::makeColourResources() {
    colours_ = windowColours(highContrastOn());
    background_.reset(CreateSolidBrush(colours_.background));
    headerBrush_.reset(CreateSolidBrush(colours_.header));
    statusBrush_.reset(CreateSolidBrush(colours_.band));
    makeHeaderBitmap();
}

void ConfigurationWindow::makeHeaderBitmap() {
    if (headerPixels_) {
        headerBitmap_ = overHeaderBand(*headerPixels_, colours_.header, colours_.headerInk);
    }
}

int ConfigurationWindow::headerBandHeight() const {
    const int picture = headerPixels_ ? static_cast<int>(headerPixels_->height) : 0;
    return std::max(scaled(headerHeight), picture);
}

int ConfigurationWindow::textWidth(HFONT font, const std::wstring& text) const {
    std::unique_ptr<std::remove_pointer_t<HDC>, DcReleaser> dc(GetDC(window_), {window_});
    const HGDIOBJ before = SelectObject(dc.get(), font);
    SIZE size{};
    GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc.get(), before);
    return size.cx;
}

// Places every control where the core's geometry puts it, scaled to the window's DPI. A header
// picture higher than the band makes the band higher and moves the rest down, as a box would.
void ConfigurationWindow::layout() {
    const int below = headerBandHeight() - scaled(headerHeight);
    auto place = [](HWND control, int left, int top, int width, int height, UINT flags = 0) {
        SetWindowPos(control, nullptr, left, top, width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE | flags);
    };
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        const int top = scaled(firstRowTop + static_cast<int>(row) * rowPitch) + below;
        place(labels_[row], scaled(labelLeft), top, scaled(labelWidth - labelGap),
              scaled(controlHeight));
        // The frame is measured again: the text is centred in it (entryProcedure).
        place(entries_[row], scaled(inputLeft), top, scaled(inputWidth), scaled(controlHeight),
              SWP_FRAMECHANGED);
    }
    RECT password{};
    GetWindowRect(entries_[2], &password);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&password), 2);
    const int toggleSide = scaled(controlHeight) - 2 * scaled(toggleInset);
    SetWindowPos(toggle_, HWND_TOP, password.right - scaled(toggleInset) - toggleSide,
                 password.top + scaled(toggleInset), toggleSide, toggleSide, SWP_NOACTIVATE);
    SendMessageW(entries_[2], EM_SETMARGINS, EC_RIGHTMARGIN,
                 MAKELPARAM(0, toggleSide + scaled(toggleInset)));

    place(button_, scaled(buttonLeft), scaled(buttonTop) + below,
          textWidth(font_.get(), utf16FromUtf8(buttonText)) + 2 * scaled(buttonMargin),
          scaled(controlHeight));
    place(version_, scaled(statusLeft), scaled(versionTop) + below,
          textWidth(versionFont_.get(), utf16FromUtf8(versionText())) + scaled(padding),
          scaled(versionLineHeight));
    // One line, centred in the band; it never wraps and scrolls sideways inside its width.
    const int bandTop = scaled(statusBandTop) + below;
    const int bandHeight = scaled(smallestScrollArea);
    place(status_, scaled(statusLeft), bandTop + (bandHeight - textHeight_) / 2,
          scaled(statusWidth), textHeight_);
    InvalidateRect(window_, nullptr, TRUE);
}

bool ConfigurationWindow::run() {
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    SetFocus(entries_[0]);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The wheel scrolls the status line when the pointer is over it, wherever the focus is.
        if (message.message == WM_MOUSEWHEEL || message.message == WM_MOUSEHWHEEL) {
            const POINT at{static_cast<short>(LOWORD(message.lParam)),
                           static_cast<short>(HIWORD(message.lParam))};
            if (WindowFromPoint(at) == status_) {
                message.hwnd = status_;
            }
        }
        if (isHeldInput(message.message) &&
            (message.hwnd == window_ || IsChild(window_, message.hwnd))) {
            handleInput(message);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return runner_->busy();
}

// A key or click for the window: handled now, or held while an Apply runs and replayed in its
// turn. Keys become characters as they arrive, with the modifiers held down at that moment.
void ConfigurationWindow::handleInput(MSG message) {
    std::function<void()> action;
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE && !modifierHeld()) {
        // Esc closes the window as its close box does, at once, also during an Apply: it is
        // never held.
        SendMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
    }
    if (message.message == WM_KEYDOWN && message.wParam == VK_TAB) {
        const bool forward = (GetKeyState(VK_SHIFT) & 0x8000) == 0;
        action = [this, forward] { moveFocus(forward); };
    } else if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN && !modifierHeld()) {
        // Return and the keypad's Enter press the focused button: on the show/hide control they
        // toggle it; anywhere else they tap the default button. The focus is looked at when the
        // key's turn comes, after any held Tab before it.
        action = [this] {
            if (GetFocus() == toggle_) {
                togglePassword();
            } else {
                runner_->requestApply();
            }
        };
    } else if (message.message == WM_KEYUP &&
               (message.wParam == VK_TAB || message.wParam == VK_RETURN ||
                message.wParam == VK_ESCAPE)) {
        return;
    } else if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) {
        TranslateMessage(&message);
        // To whichever control has the focus when its turn comes: a held Tab before it may have
        // moved the focus on.
        action = [this, message]() mutable {
            const HWND focus = GetFocus();
            if (focus == window_ || IsChild(window_, focus)) {
                message.hwnd = focus;
            }
            DispatchMessageW(&message);
        };
    } else {
        action = [message] { DispatchMessageW(&message); };
    }
    if (runner_->holding()) {
        runner_->hold(std::move(action));
    } else {
        action();
    }
}

// Tab and Shift+Tab walk the core's tab order, round and round.
void ConfigurationWindow::moveFocus(bool forward) {
    std::array<HWND, std::size(tabOrder)> order{};
    std::transform(std::begin(tabOrder), std::end(tabOrder), order.begin(), [this](TabStop stop) {
        switch (stop) {
            case TabStop::Domain:
                return entries_[0];
            case TabStop::User:
                return entries_[1];
            case TabStop::Password:
                return entries_[2];
            case TabStop::PasswordToggle:
                return toggle_;
            case TabStop::Button:
                return button_;
            case TabStop::StatusLine:
                return status_;
        }
        return entries_[0];
    });
    const HWND focus = GetFocus();
    const auto found = std::find(order.begin(), order.end(), focus);
    std::size_t next = 0;
    if (found == order.end()) {
        next = forward ? 0 : order.size() - 1;
    } else {
        const auto at = static_cast<std::size_t>(found - order.begin());
        next = forward ? (at + 1) % order.size() : (at + order.size() - 1) % order.size();
    }
    // Focus cues show once the keyboard is used, as in a dialog.
    SendMessageW(window_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    SetFocus(order[next]);
    if (std::find(entries_.begin(), entries_.end(), order[next]) != entries_.end()) {
        SendMessageW(order[next], EM_SETSEL, 0, -1);
    }
}

// The application's busy cursor (an arrow with an hourglass) over the window while an Apply runs.
void ConfigurationWindow::setBusy(bool busy) {
    busy_ = busy;
    POINT cursor{};
    if (GetCursorPos(&cursor)) {
        const HWND under = WindowFromPoint(cursor);
        if (under == window_ || IsChild(window_, under)) {
            SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        }
    }
}

void ConfigurationWindow::paint() {
    PAINTSTRUCT paintInfo;
    const HDC dc = BeginPaint(window_, &paintInfo);
    RECT client{};
    GetClientRect(window_, &client);
    FillRect(dc, &client, background_.get());
    const int bandHeight = headerBandHeight();
    const RECT header{0, 0, client.right, bandHeight};
    FillRect(dc, &header, headerBrush_.get());
    if (headerBitmap_ && headerPixels_) {
        const HDC source = CreateCompatibleDC(dc);
        const HGDIOBJ before = SelectObject(source, headerBitmap_.get());
        const auto height = static_cast<int>(headerPixels_->height);
        BitBlt(dc, scaled(edgeGap + padding), (bandHeight - height) / 2,
               static_cast<int>(headerPixels_->width), height, source, 0, 0, SRCCOPY);
        SelectObject(source, before);
        DeleteDC(source);
    }
    if (colours_.system) {
        // The header band has the window's colour then: a line in the text colour closes it.
        const RECT line{0, bandHeight - std::max(1, scaled(1)), client.right, bandHeight};
        Gdi<HBRUSH> ink(CreateSolidBrush(colours_.label));
        FillRect(dc, &line, ink.get());
    }
    const int statusTop = scaled(statusBandTop) + bandHeight - scaled(headerHeight);
    const RECT status{0, statusTop, client.right, statusTop + scaled(smallestScrollArea)};
    FillRect(dc, &status, statusBrush_.get());
    EndPaint(window_, &paintInfo);
}

LRESULT CALLBACK ConfigurationWindow::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                                      LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<ConfigurationWindow*>(
            reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<ConfigurationWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->handle(message, wParam, lParam);
}

LRESULT ConfigurationWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case statusMessage: {
            std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(lParam));
            showStatus(*text, static_cast<Announcement>(wParam));
            return 0;
        }
        case wakeMessage:
            runner_->finishApply();
            return 0;
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == buttonId) {
                runner_->requestApply();
                return 0;
            }
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == toggleId) {
                togglePassword();
                return 0;
            }
            break;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->hwndItem == toggle_) {
                drawToggle(*item);
                return TRUE;
            }
            break;
        }
        case WM_CTLCOLORSTATIC: {
            const auto dc = reinterpret_cast<HDC>(wParam);
            const auto control = reinterpret_cast<HWND>(lParam);
            if (control == status_) {
                SetTextColor(dc, colours_.bandText);
                SetBkColor(dc, colours_.band);
                return reinterpret_cast<LRESULT>(statusBrush_.get());
            }
            SetTextColor(dc, control == version_ ? colours_.version : colours_.label);
            SetBkColor(dc, colours_.background);
            SetBkMode(dc, TRANSPARENT);
            return reinterpret_cast<LRESULT>(background_.get());
        }
        case WM_SETCURSOR:
            if (busy_ && LOWORD(lParam) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
                return TRUE;
            }
            break;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            paint();
            return 0;
        case WM_ACTIVATE:
            // Back to the control that had the focus when the window was left, as a dialog does.
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = GetFocus();
                if (focus != nullptr && IsChild(window_, focus)) {
                    lastFocus_ = focus;
                }
            } else if (lastFocus_ != nullptr) {
                SetFocus(lastFocus_);
                return 0;
            }
            break;
        case WM_SETTINGCHANGE:
            if (wParam != SPI_SETHIGHCONTRAST) {
                break;
            }
            [[fallthrough]];
        case WM_SYSCOLORCHANGE:
            // High contrast switched on or off, or its scheme changed: draw with the new
            // colours. The system's controls take theirs from the same message.
            makeColourResources();
            for (HWND control :
                 {entries_[0], entries_[1], entries_[2], toggle_, button_, status_}) {
                SendMessageW(control, WM_SYSCOLORCHANGE, 0, 0);
            }
            RedrawWindow(window_, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
            break;
        case WM_GETDPISCALEDSIZE: {
            *reinterpret_cast<SIZE*>(lParam) = windowSizeFor(static_cast<UINT>(wParam));
            return TRUE;
        }
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wParam);
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            const SIZE size = windowSizeFor(dpi_);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            makeDpiResources();
            layout();
            return 0;
        }
        case WM_DESTROY:
            if (accessibility_) {
                for (const auto& [control, property] : annotated_) {
                    accessibility_->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT),
                                                   CHILDID_SELF, &property, 1);
                }
            }
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace gui::win32

using namespace gui;

Status showGUI(std::optional<Config> config, ApplyFunction apply) {
    // Before any window exists: without its icon the applet shows nothing.
    Result<std::string> icon = readAppIcon();
    if (!icon) {
        // A windowed program has no console: a double-click must not end without a word.
        MessageBoxW(nullptr,
                    utf16FromUtf8("The window cannot open: " + icon.error().message).c_str(),
                    utf16FromUtf8(windowTitle).c_str(), MB_OK | MB_ICONERROR);
        return std::unexpected(icon.error());
    }

    gui::win32::ComApartment apartment;
    // Without the imaging component the window still opens, without its pictures.
    gui::win32::Com<IWICImagingFactory> imaging;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                     IID_PPV_ARGS(imaging.put()));
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The taskbar groups the applet's windows under its own identity.
    SetCurrentProcessExplicitAppUserModelID(utf16FromUtf8(appID).c_str());

    gui::win32::ConfigurationWindow window(std::move(apply), imaging.get());
    if (Status created = window.create(config, *icon); !created) {
        return created;
    }
    if (window.run()) {
        // Closed in the middle of an Apply: end here rather than wait for the cycle. Every file
        // it writes is replaced whole or written by SQLite, so stopping it anywhere leaves no torn
        // file.
        std::_Exit(0);
    }
    return {};
}

}  // namespace tolvane
