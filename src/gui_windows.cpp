// The configuration window drawn with Windows' own controls (user32, gdi32, and the common
// controls 6 that the program's manifest asks for). Its texts, colours, geometry and Apply rules
// come from gui_core.h; this file holds only what Win32 needs.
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
#include "dpi_windows.h"
#include "files.h"
#include "gui.h"
#include "gui_core.h"

namespace tolvane {

namespace {

using namespace gui;

std::wstring wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
    return result;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length, nullptr, nullptr);
    return result;
}

std::wstring windowText(HWND control) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

COLORREF colourRef(Colour colour) {
    return RGB(colour.Red, colour.Green, colour.Blue);
}

// ---- Handles ----

struct GdiDeleter {
    void operator()(void* object) const { DeleteObject(static_cast<HGDIOBJ>(object)); }
};
template <typename Handle>
using Gdi = std::unique_ptr<std::remove_pointer_t<Handle>, GdiDeleter>;

struct IconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct DcReleaser {
    HWND window;
    void operator()(HDC dc) const { ReleaseDC(window, dc); }
};

template <typename Interface>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;

    Interface** put() {
        reset();
        return &pointer_;
    }
    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    void reset() {
        if (pointer_ != nullptr) {
            pointer_->Release();
            pointer_ = nullptr;
        }
    }
    Interface* pointer_ = nullptr;
};

// COM for the imaging component, on the window's thread.
class ComApartment {
public:
    ComApartment()
        : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

// ---- Pictures, through the Windows Imaging Component ----

// 32-bit blue, green, red, alpha pixels, top row first.
struct Pixels {
    UINT width = 0;
    UINT height = 0;
    std::vector<BYTE> data;
};

// Decodes a picture held in memory into `format`, scaled to `width` × `height` when those are
// not 0 (in premultiplied form, so that transparent pixels lend no colour to their neighbours).
std::optional<Pixels> decodePicture(IWICImagingFactory* factory, std::string_view bytes,
                                    const WICPixelFormatGUID& format, UINT width = 0,
                                    UINT height = 0) {
    if (factory == nullptr || bytes.empty()) {
        return std::nullopt;
    }
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICFormatConverter> premultiplied;
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(
            stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                         static_cast<DWORD>(bytes.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) ||
        FAILED(factory->CreateFormatConverter(premultiplied.put())) ||
        FAILED(premultiplied->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA,
                                         WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    IWICBitmapSource* source = premultiplied.get();
    Com<IWICBitmapScaler> scaler;
    if (width != 0 && height != 0) {
        if (FAILED(factory->CreateBitmapScaler(scaler.put())) ||
            FAILED(scaler->Initialize(source, width, height, WICBitmapInterpolationModeFant))) {
            return std::nullopt;
        }
        source = scaler.get();
    }
    Com<IWICFormatConverter> converted;
    if (FAILED(factory->CreateFormatConverter(converted.put())) ||
        FAILED(converted->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    Pixels pixels;
    if (FAILED(converted->GetSize(&pixels.width, &pixels.height)) || pixels.width == 0 ||
        pixels.height == 0) {
        return std::nullopt;
    }
    pixels.data.resize(std::size_t{pixels.width} * pixels.height * 4);
    if (FAILED(converted->CopyPixels(nullptr, pixels.width * 4,
                                     static_cast<UINT>(pixels.data.size()), pixels.data.data()))) {
        return std::nullopt;
    }
    return pixels;
}

// A top-down 32-bit device-independent bitmap holding `pixels`.
Gdi<HBITMAP> makeBitmap(const Pixels& pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(pixels.width);
    info.bmiHeader.biHeight = -static_cast<LONG>(pixels.height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    Gdi<HBITMAP> bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (bitmap && bits != nullptr) {
        std::copy(pixels.data.begin(), pixels.data.end(), static_cast<BYTE*>(bits));
    }
    return bitmap;
}

// An icon from straight (not premultiplied) pixels: the alpha channel is its mask.
Icon makeIcon(const Pixels& pixels) {
    Gdi<HBITMAP> colour = makeBitmap(pixels);
    const std::vector<BYTE> maskBits(((pixels.width + 15) / 16) * 2 * pixels.height, 0);
    Gdi<HBITMAP> mask(CreateBitmap(static_cast<int>(pixels.width), static_cast<int>(pixels.height),
                                   1, 1, maskBits.data()));
    if (!colour || !mask) {
        return nullptr;
    }
    ICONINFO info{TRUE, 0, 0, mask.get(), colour.get()};
    return Icon(CreateIconIndirect(&info));
}

// The picture laid over the header band's grey once, so that painting it is a plain copy.
Gdi<HBITMAP> overHeaderBand(Pixels pixels) {
    for (std::size_t at = 0; at < pixels.data.size(); at += 4) {
        const int alpha = pixels.data[at + 3];
        const BYTE band[3] = {headerColour.Blue, headerColour.Green, headerColour.Red};
        for (std::size_t channel = 0; channel < 3; ++channel) {
            pixels.data[at + channel] = static_cast<BYTE>(
                pixels.data[at + channel] + (band[channel] * (255 - alpha) + 127) / 255);
        }
        pixels.data[at + 3] = 255;
    }
    return makeBitmap(pixels);
}

// ---- The window ----

constexpr wchar_t windowClass[] = L"ZelTolvaneConfigurationWindow";
// Posted to the window: lParam is a std::wstring that the window takes over.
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

// Oleacc's annotation service, and the property that names a control for screen readers.
constexpr CLSID accessiblePropertiesClass{
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr IID accessiblePropertiesInterface{
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr GUID accessibleNameProperty{
    0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};

// The button is as wide as its text and this margin on either side.
constexpr int buttonMargin = 12;
// The show/hide toggle sits inside the password entry, this far from its edges.
constexpr int toggleInset = 3;

bool modifierHeld() {
    for (int key : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN}) {
        if ((GetKeyState(key) & 0x8000) != 0) {
            return true;
        }
    }
    return false;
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

class ConfigurationWindow {
public:
    ConfigurationWindow(ApplyFunction apply, IWICImagingFactory* imaging)
        : apply_(std::move(apply)), imaging_(imaging) {}
    ConfigurationWindow(const ConfigurationWindow&) = delete;
    ConfigurationWindow& operator=(const ConfigurationWindow&) = delete;

    // Builds the window and its controls, hidden.
    bool create(const std::optional<Config>& config, std::string_view iconBytes);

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
    void layout();
    int headerBandHeight() const;
    int textWidth(HFONT font, const std::wstring& text) const;

    void handleInput(MSG message);
    void moveFocus(bool forward);
    void togglePassword();
    void setBusy(bool busy);
    void drawToggle(const DRAWITEMSTRUCT& item) const;
    void paint();
    void nameForScreenReaders(HWND control, const std::wstring& name);

    ApplyFunction apply_;
    Com<IAccPropServices> accessibility_;
    std::vector<HWND> named_;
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
    Gdi<HBRUSH> background_{CreateSolidBrush(colourRef(appBackgroundColour))};
    Gdi<HBRUSH> headerBrush_{CreateSolidBrush(colourRef(headerColour))};
    Gdi<HBRUSH> statusBrush_{CreateSolidBrush(colourRef(statusColour))};
    Gdi<HBITMAP> headerBitmap_;
    Icon bigIcon_;
    Icon smallIcon_;

    wchar_t passwordCharacter_ = L'\x25CF';
    bool passwordShown_ = false;
    bool busy_ = false;
};

constexpr DWORD windowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

SIZE ConfigurationWindow::windowSizeFor(UINT dpi) const {
    RECT rect{0, 0, MulDiv(windowWidth, static_cast<int>(dpi), 96),
              MulDiv(windowHeight, static_cast<int>(dpi), 96)};
    adjustWindowRectForDpi(&rect, windowStyle, FALSE, 0, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

bool ConfigurationWindow::create(const std::optional<Config>& config, std::string_view iconBytes) {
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
        return false;
    }

    const SIZE size = windowSizeFor(dpiForSystem());
    window_ = CreateWindowExW(0, windowClass, wide(windowTitle).c_str(),
                              windowStyle | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, size.cx,
                              size.cy, nullptr, nullptr, instance, this);
    if (window_ == nullptr) {
        return false;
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
        labels_[row] =
            child(L"STATIC", wide(labelTexts[row]), SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 0);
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
                     reinterpret_cast<LPARAM>(wide(placeholders[row]).c_str()));
        SetWindowSubclass(entries_[row], entryProcedure, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    if (const auto character =
            static_cast<wchar_t>(SendMessageW(entries_[2], EM_GETPASSWORDCHAR, 0, 0));
        character != 0) {
        passwordCharacter_ = character;
    }
    // Its text is what screen readers say; it is drawn as an eye.
    toggle_ = child(L"BUTTON", wide(passwordToggleName(false)),
                    WS_TABSTOP | BS_PUSHBUTTON | BS_OWNERDRAW, toggleId);
    // Over the password entry's right end (input reaches the topmost window); the tab order is
    // the window's own, not this stacking order.
    SetWindowPos(toggle_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The default button: Enter taps it wherever the focus is.
    button_ = child(L"BUTTON", wide(buttonText), WS_TABSTOP | BS_DEFPUSHBUTTON, buttonId);
    version_ = child(L"STATIC", wide(versionText()), SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 0);
    // Read-only: the user can select and copy a message, and scroll a long one with the keys.
    status_ = child(L"EDIT", wide(readyText), WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL | ES_LEFT,
                    statusId);

    // The labels would name the entries too, colon and all; the status line has none.
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        nameForScreenReaders(entries_[row], wide(accessibleNames[row]));
    }
    nameForScreenReaders(status_, wide(statusAccessibleName));
    SetWindowSubclass(status_, statusProcedure, 1, 0);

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
            SetWindowTextW(entries_[row], wide(*texts[row]).c_str());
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
                    return configFromEntries(narrow(windowText(entries_[0])),
                                             narrow(windowText(entries_[1])),
                                             narrow(windowText(entries_[2])));
                },
            // Called on the worker: the window's thread sets the text.
            .showStatus =
                [window = window_](std::string message) {
                    auto* text = new std::wstring(wide(statusLineText(message)));
                    if (!PostMessageW(window, statusMessage, 0, reinterpret_cast<LPARAM>(text))) {
                        delete text;
                    }
                },
            .wake = [window = window_] { PostMessageW(window, wakeMessage, 0, 0); },
            .busyChanged = [this](bool busy) { setBusy(busy); },
        });
    return true;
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
    if (headerPixels_) {
        headerBitmap_ = overHeaderBand(*headerPixels_);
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
          textWidth(font_.get(), wide(buttonText)) + 2 * scaled(buttonMargin),
          scaled(controlHeight));
    place(version_, scaled(statusLeft), scaled(versionTop) + below,
          textWidth(versionFont_.get(), wide(versionText())) + scaled(padding),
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
    if (message.message == WM_KEYDOWN && message.wParam == VK_TAB) {
        const bool forward = (GetKeyState(VK_SHIFT) & 0x8000) == 0;
        action = [this, forward] { moveFocus(forward); };
    } else if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN && !modifierHeld()) {
        // The default button: Return and the keypad's Enter tap it from anywhere in the window.
        action = [this] { runner_->requestApply(); };
    } else if (message.message == WM_KEYUP &&
               (message.wParam == VK_TAB || message.wParam == VK_RETURN)) {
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

void ConfigurationWindow::togglePassword() {
    passwordShown_ = !passwordShown_;
    SendMessageW(entries_[2], EM_SETPASSWORDCHAR, passwordShown_ ? 0 : passwordCharacter_, 0);
    InvalidateRect(entries_[2], nullptr, TRUE);
    SetWindowTextW(toggle_, wide(passwordToggleName(passwordShown_)).c_str());
    InvalidateRect(toggle_, nullptr, TRUE);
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

// A name for screen readers through oleacc's annotations; without the service (as under Wine)
// the entries keep the names their labels give them.
void ConfigurationWindow::nameForScreenReaders(HWND control, const std::wstring& name) {
    if (!accessibility_ &&
        FAILED(CoCreateInstance(accessiblePropertiesClass, nullptr, CLSCTX_INPROC_SERVER,
                                accessiblePropertiesInterface,
                                reinterpret_cast<void**>(accessibility_.put())))) {
        return;
    }
    if (SUCCEEDED(accessibility_->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT),
                                                 CHILDID_SELF, accessibleNameProperty,
                                                 name.c_str()))) {
        named_.push_back(control);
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
            SetWindowTextW(status_, text->c_str());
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
                SetTextColor(dc, colourRef(statusTextColour));
                SetBkColor(dc, colourRef(statusColour));
                return reinterpret_cast<LRESULT>(statusBrush_.get());
            }
            SetTextColor(dc, colourRef(control == version_ ? versionColour : labelColour));
            SetBkColor(dc, colourRef(appBackgroundColour));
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
                const MSAAPROPID names[] = {accessibleNameProperty};
                for (HWND control : named_) {
                    accessibility_->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT),
                                                   CHILDID_SELF, names, 1);
                }
            }
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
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

}  // namespace

Status showGUI(std::optional<Config> config, ApplyFunction apply) {
    // Before any window exists: without its icon the applet shows nothing.
    Result<std::string> icon = readAppIcon();
    if (!icon) {
        // A windowed program has no console: a double-click must not end without a word.
        MessageBoxW(nullptr, wide("The window cannot open: " + icon.error().message).c_str(),
                    wide(windowTitle).c_str(), MB_OK | MB_ICONERROR);
        return std::unexpected(icon.error());
    }

    ComApartment apartment;
    // Without the imaging component the window still opens, without its pictures.
    Com<IWICImagingFactory> imaging;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                     IID_PPV_ARGS(imaging.put()));
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The taskbar groups the applet's windows under its own identity.
    SetCurrentProcessExplicitAppUserModelID(wide(appID).c_str());

    ConfigurationWindow window(std::move(apply), imaging.get());
    if (!window.create(config, *icon)) {
        return fail("could not create the configuration window: system error " +
                    std::to_string(GetLastError()));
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
