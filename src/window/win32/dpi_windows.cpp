// The per-monitor DPI functions, found in user32 at run time.
#include "window/win32/dpi_windows.h"

namespace tolvane {

namespace {

// A function of user32 by name, or null where this Windows has none. user32 is loaded here when
// it is not yet (the exe delays it, so nothing may have loaded it before). GetProcAddress gives
// every function one type; the cast goes through a function type that takes and gives nothing,
// which is how a function's own type is given back.
template <typename Function>
Function fromUser32(const char* name) {
    HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user32 == nullptr) {
        return nullptr;
    }
    FARPROC found = GetProcAddress(user32, name);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

using GetDpiForSystemFunction = UINT(WINAPI*)();
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
using GetSystemMetricsForDpiFunction = int(WINAPI*)(int, UINT);

UINT screenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

UINT dpiForSystem() {
    static const auto function = fromUser32<GetDpiForSystemFunction>("GetDpiForSystem");
    return function != nullptr ? function() : screenDpi();
}

UINT dpiForWindow(HWND window) {
    static const auto function = fromUser32<GetDpiForWindowFunction>("GetDpiForWindow");
    if (function != nullptr) {
        if (UINT dpi = function(window); dpi != 0) {
            return dpi;
        }
    }
    return dpiForSystem();
}

BOOL adjustWindowRectForDpi(RECT* rect, DWORD style, BOOL menu, DWORD extendedStyle, UINT dpi) {
    static const auto function =
        fromUser32<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi");
    if (function != nullptr) {
        return function(rect, style, menu, extendedStyle, dpi);
    }
    return AdjustWindowRectEx(rect, style, menu, extendedStyle);
}

int systemMetricsForDpi(int index, UINT dpi) {
    static const auto function =
        fromUser32<GetSystemMetricsForDpiFunction>("GetSystemMetricsForDpi");
    if (function != nullptr) {
        return function(index, dpi);
    }
    return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(dpiForSystem()));
}

}  // namespace tolvane
