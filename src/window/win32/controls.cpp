// The window's controls that do more than the system's own: the status line that scrolls with
// the wheel, the entries with their text in the middle, the password toggle drawn as an eye, and
// the names screen readers are given.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>
#include <oleacc.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/utf16_windows.h"
#include "window/win32/configuration_window.h"

namespace tolvane::gui::win32 {

std::wstring windowText(HWND control) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The status line scrolls sideways with the wheel, as with the keys: the caret is moved a few
// characters past the edge it scrolls towards, and the entry scrolls to show it.
LRESULT CALLBACK statusProcedure(HWND status, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR) {
    if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) {
        const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
        const bool towardsEnd = message == WM_MOUSEWHEEL ? delta < 0 : delta > 0;
        RECT area{};
        GetClientRect(status, &area);
        const LPARAM edge = MAKELPARAM(towardsEnd ? area.right - 1 : 0, area.bottom / 2);
        const int at = LOWORD(SendMessageW(status, EM_CHARFROMPOS, 0, edge));
        const int length = GetWindowTextLengthW(status);
        constexpr int step = 8;
        const int caret = std::clamp(towardsEnd ? at + step : at - step, 0, length);
        SendMessageW(status, EM_SETSEL, static_cast<WPARAM>(caret), caret);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(status, statusProcedure, 1);
    }
    return DefSubclassProc(status, message, wParam, lParam);
}

void ConfigurationWindow::togglePassword() {
    passwordShown_ = !passwordShown_;
    SendMessageW(entries_[2], EM_SETPASSWORDCHAR, passwordShown_ ? 0 : passwordCharacter_, 0);
    InvalidateRect(entries_[2], nullptr, TRUE);
    SetWindowTextW(toggle_, utf16FromUtf8(passwordToggleName(passwordShown_)).c_str());
    InvalidateRect(toggle_, nullptr, TRUE);
}

// An eye in the entry's own colours: open while the password is masked, struck through while it
// shows.
void ConfigurationWindow::drawToggle(const DRAWITEMSTRUCT& item) const {
    const HDC dc = item.hDC;
    const RECT area = item.rcItem;
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
    Gdi<HPEN> pen(CreatePen(PS_SOLID, std::max(1, scaled(3) / 2), ink));
    Gdi<HBRUSH> fill(CreateSolidBrush(ink));
    const HGDIOBJ oldPen = SelectObject(dc, pen.get());
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    const int x = (area.left + area.right) / 2;
    const int y = (area.top + area.bottom) / 2;
    const int half = std::max(4, static_cast<int>(area.right - area.left) * 3 / 10);
    const int lid = half * 3 / 4;
    const POINT outline[] = {{x - half, y}, {x - half / 2, y - lid}, {x + half / 2, y - lid},
                             {x + half, y}, {x + half / 2, y + lid}, {x - half / 2, y + lid},
                             {x - half, y}};
    PolyBezier(dc, outline, 7);
    SelectObject(dc, fill.get());
    const int pupil = std::max(2, half / 3);
    Ellipse(dc, x - pupil, y - pupil, x + pupil + 1, y + pupil + 1);
    if (passwordShown_) {
        Gdi<HPEN> stroke(CreatePen(PS_SOLID, std::max(2, scaled(2)), ink));
        SelectObject(dc, stroke.get());
        MoveToEx(dc, x - half * 3 / 4, y + half * 3 / 4, nullptr);
        LineTo(dc, x + half * 3 / 4, y - half * 3 / 4);
        SelectObject(dc, oldPen);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
        RECT focus = area;
        InflateRect(&focus, -1, -1);
        DrawFocusRect(dc, &focus);
    }
}

bool ConfigurationWindow::annotationService() {
    return accessibility_ ||
           SUCCEEDED(CoCreateInstance(accessiblePropertiesClass, nullptr, CLSCTX_INPROC_SERVER,
                                      accessiblePropertiesInterface,
                                      reinterpret_cast<void**>(accessibility_.put())));
}

void ConfigurationWindow::annotated(HWND control, const GUID& property) {
    if (std::find(annotated_.begin(), annotated_.end(), std::pair{control, property}) ==
        annotated_.end()) {
        annotated_.emplace_back(control, property);
    }
}

void ConfigurationWindow::nameForScreenReaders(HWND control, const std::wstring& name) {
    if (annotationService() && SUCCEEDED(accessibility_->SetHwndPropStr(
                                   control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                   accessibleNameProperty, name.c_str()))) {
        annotated(control, accessibleNameProperty);
    }
}

void ConfigurationWindow::setLiveSetting(Announcement announcement) {
    // A plain number in the variant: nothing for oleaut32 to allocate or free.
    VARIANT value{};
    value.vt = VT_I4;
    value.lVal = announcement == Announcement::Assertive ? liveAssertive : livePolite;
    if (annotationService() &&
        SUCCEEDED(accessibility_->SetHwndProp(status_, static_cast<DWORD>(OBJID_CLIENT),
                                              CHILDID_SELF, liveSettingProperty, value))) {
        annotated(status_, liveSettingProperty);
    }
    statusAnnouncement_ = announcement;
}

// The status line is a live region: screen readers say each new message without the focus
// going there, the steps of an Apply once they are free, its failure at once. What they say of
// a live region is its name, so the line is named by its message.
void ConfigurationWindow::showStatus(const std::wstring& text, Announcement announcement) {
    if (announcement != statusAnnouncement_) {
        setLiveSetting(announcement);
    }
    SetWindowTextW(status_, text.c_str());
    nameForScreenReaders(status_, text);
    NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, status_, OBJID_CLIENT, CHILDID_SELF);
}

// The entries' text sits in the middle of their height, as in the other window: the room above
// and below it is made part of the frame, painted in the entry's own colour, and a click there
// still lands in the entry.
LRESULT CALLBACK ConfigurationWindow::entryProcedure(HWND entry, UINT message, WPARAM wParam,
                                                     LPARAM lParam, UINT_PTR, DWORD_PTR self) {
    const auto* window = reinterpret_cast<const ConfigurationWindow*>(self);
    switch (message) {
        case WM_NCCALCSIZE: {
            const LRESULT result = DefSubclassProc(entry, message, wParam, lParam);
            RECT* client = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0]
                                  : reinterpret_cast<RECT*>(lParam);
            const int room = (client->bottom - client->top) - window->textHeight_;
            if (window->textHeight_ > 0 && room > 0) {
                client->top += room / 2;
                client->bottom -= room - room / 2;
            }
            return result;
        }
        case WM_NCPAINT: {
            DefSubclassProc(entry, message, wParam, lParam);
            RECT frame{};
            GetWindowRect(entry, &frame);
            RECT client{};
            GetClientRect(entry, &client);
            MapWindowPoints(entry, nullptr, reinterpret_cast<POINT*>(&client), 2);
            OffsetRect(&client, -frame.left, -frame.top);
            const int border = client.left;
            const int height = frame.bottom - frame.top;
            std::unique_ptr<std::remove_pointer_t<HDC>, DcReleaser> dc(GetWindowDC(entry), {entry});
            const RECT above{client.left, border, client.right, client.top};
            const RECT beneath{client.left, client.bottom, client.right, height - border};
            FillRect(dc.get(), &above, GetSysColorBrush(COLOR_WINDOW));
            FillRect(dc.get(), &beneath, GetSysColorBrush(COLOR_WINDOW));
            return 0;
        }
        case WM_NCHITTEST: {
            const LRESULT hit = DefSubclassProc(entry, message, wParam, lParam);
            return hit == HTNOWHERE || hit == HTBORDER ? HTCLIENT : hit;
        }
        case WM_NCDESTROY:
            RemoveWindowSubclass(entry, entryProcedure, 1);
            break;
        default:
            break;
    }
    return DefSubclassProc(entry, message, wParam, lParam);
}

}  // namespace tolvane::gui::win32
