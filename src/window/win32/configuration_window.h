// The Win32 configuration window: its controls, the state it keeps, and the constants its two
// source files share (window.cpp: building, laying out and running it; controls.cpp: the
// subclassed controls and what screen readers are told).
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <oleacc.h>
#include <wincodec.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "sealing/config.h"
#include "window/core.h"
#include "window/win32/handles.h"
#include "window/win32/picture.h"
#include "window/window.h"

namespace tolvane::gui::win32 {

constexpr wchar_t windowClass[] = L"ZelTolvaneConfigurationWindow";
// Posted to the window: lParam is a std::wstring that the window takes over, wParam how screen
// readers are to be told of it (an Announcement).
constexpr UINT statusMessage = WM_APP + 1;
// Posted to the window by the worker when an Apply has ended.
constexpr UINT wakeMessage = WM_APP + 2;

enum ControlId : int {
    domainId = 101,
    userId,
    passwordId,
    toggleId,
    buttonId,
    statusId,
};

constexpr std::array<const char*, 3> labelTexts{domainLabel, userLabel, passwordLabel};
constexpr std::array<const char*, 3> placeholders{domainPlaceholder, userPlaceholder,
                                                  passwordPlaceholder};
constexpr std::array<int, 3> entryIds{domainId, userId, passwordId};
constexpr std::array<const char*, 3> accessibleNames{domainAccessibleName, userAccessibleName,
                                                     passwordAccessibleName};

// Oleacc's annotation service (made through ole32, so that oleacc.dll is loaded from the system's
// own folder by COM rather than imported), the property that names a control for screen readers,
// and UI Automation's live-region setting with its values.
constexpr CLSID accessiblePropertiesClass{
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr IID accessiblePropertiesInterface{
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr GUID accessibleNameProperty{
    0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};
constexpr GUID liveSettingProperty{
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr LONG livePolite = 1;
constexpr LONG liveAssertive = 2;

// The button is as wide as its text and this margin on either side.
constexpr int buttonMargin = 12;
// The show/hide toggle sits inside the password entry, this far from its edges.
constexpr int toggleInset = 3;

// The text of a control.
std::wstring windowText(HWND control);

inline COLORREF colourRef(Colour colour) {
    return RGB(colour.Red, colour.Green, colour.Blue);
}

// What the window draws with: its own colours, or, while Windows' high contrast is on, the
// system's (the user's scheme): the window's colour behind everything, its text colour for the
// text, and the status band the other way round, so that it still stands apart.
struct WindowColours {
    bool system;
    COLORREF background;
    COLORREF header;
    std::optional<COLORREF> headerInk;  // the header picture's text; none: as drawn
    COLORREF band;
    COLORREF bandText;
    COLORREF label;
    COLORREF version;
};
WindowColours windowColours(bool highContrast);

// Whether Windows' high-contrast setting is on.
bool highContrastOn();

// The status line's subclass: it scrolls sideways with the wheel.
LRESULT CALLBACK statusProcedure(HWND status, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR);

class ConfigurationWindow {
public:
    ConfigurationWindow(ApplyFunction apply, IWICImagingFactory* imaging)
        : apply_(std::move(apply)), imaging_(imaging) {}
    ConfigurationWindow(const ConfigurationWindow&) = delete;
    ConfigurationWindow& operator=(const ConfigurationWindow&) = delete;

    // Builds the window and its controls, hidden. Fails with the system's error code when the
    // window cannot be made.
    Status create(const std::optional<Config>& config, std::string_view iconBytes);

    // Shows the window and runs its message loop until it is closed. Returns whether an Apply
    // was still running then.
    bool run();

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    static LRESULT CALLBACK entryProcedure(HWND entry, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR id, DWORD_PTR self);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    int scaled(int units) const { return MulDiv(units, static_cast<int>(dpi_), 96); }
    SIZE windowSizeFor(UINT dpi) const;
    void makeDpiResources();
    // Brushes and the header picture for the current colours (see WindowColours).
    void makeColourResources();
    void makeHeaderBitmap();
    void layout();
    int headerBandHeight() const;
    int textWidth(HFONT font, const std::wstring& text) const;

    void handleInput(MSG message);
    void moveFocus(bool forward);
    void togglePassword();
    void setBusy(bool busy);
    void drawToggle(const DRAWITEMSTRUCT& item) const;
    void paint();
    // Annotations for screen readers through oleacc; without the service (as under Wine) the
    // controls keep what the system says of them.
    bool annotationService();
    // Notes an annotation, to be cleared when the window goes.
    void annotated(HWND control, const GUID& property);
    void nameForScreenReaders(HWND control, const std::wstring& name);
    void setLiveSetting(Announcement announcement);
    void showStatus(const std::wstring& text, Announcement announcement);

    ApplyFunction apply_;
    Com<IAccPropServices> accessibility_;
    std::vector<std::pair<HWND, GUID>> annotated_;
    Announcement statusAnnouncement_ = Announcement::Polite;
    IWICImagingFactory* imaging_;
    std::string iconBytes_;
    std::optional<Pixels> headerPixels_;
    std::optional<ApplyRunner> runner_;

    HWND window_ = nullptr;
    std::array<HWND, 3> labels_{};
    std::array<HWND, 3> entries_{};
    HWND toggle_ = nullptr;
    HWND button_ = nullptr;
    HWND version_ = nullptr;
    HWND status_ = nullptr;
    HWND lastFocus_ = nullptr;

    UINT dpi_ = 96;
    int textHeight_ = 0;
    Gdi<HFONT> font_;
    Gdi<HFONT> versionFont_;
    WindowColours colours_ = windowColours(false);
    Gdi<HBRUSH> background_;
    Gdi<HBRUSH> headerBrush_;
    Gdi<HBRUSH> statusBrush_;
    Gdi<HBITMAP> headerBitmap_;
    Icon bigIcon_;
    Icon smallIcon_;

    wchar_t passwordCharacter_ = L'\x25CF';
    bool passwordShown_ = false;
    bool busy_ = false;
};

}  // namespace tolvane::gui::win32
