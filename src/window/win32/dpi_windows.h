// The per-monitor DPI functions of Windows 10 1607 and later, looked up when the window first needs
// them, so that the program also loads on earlier systems (Windows 8.1, Windows 10 before 1607),
// where each falls back to the system's DPI.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>

namespace tolvane {

// GetDpiForSystem, else the screen's logical pixels per inch.
UINT dpiForSystem();

// GetDpiForWindow, else the system's DPI.
UINT dpiForWindow(HWND window);

// AdjustWindowRectExForDpi, else AdjustWindowRectEx (the frame at the system's DPI).
BOOL adjustWindowRectForDpi(RECT* rect, DWORD style, BOOL menu, DWORD extendedStyle, UINT dpi);

// GetSystemMetricsForDpi, else GetSystemMetrics scaled from the system's DPI to `dpi`.
int systemMetricsForDpi(int index, UINT dpi);

}  // namespace tolvane
