// Reads another process's windows as a screen reader does, for the window's tests under Wine.
//
// Without arguments it watches the configuration window: each live-region change of its status
// line, with the line's text when the change is heard, and what oleacc and UI Automation say of
// the line (its name and live setting) where the system can tell. One line on standard output per
// change:
//   live region: TEXT | name: NAME | live setting: N
// where NAME or N is "unavailable (...)" when the system cannot say. It ends when the window has
// gone, or after two minutes.
//
// With --message-box TITLE it waits (up to 30 seconds) for a message box with that title and
// prints the texts of its parts, one a line.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <oleacc.h>

#include <cstdio>
#include <string>

#include "platform/utf16_windows.h"
#include "window/win32/configuration_window.h"

using namespace tolvane;

namespace {

HWND statusLine = nullptr;

std::string hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
    return text;
}

std::string textOf(HWND control) {
    wchar_t text[4096] = {};
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(control, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 2000, &copied);
    return utf8FromUtf16(text);
}

// The name oleacc gives the line: its annotation where the system keeps annotations.
std::string accessibleName(HWND control) {
    IAccessible* accessible = nullptr;
    HRESULT result =
        AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                   reinterpret_cast<void**>(&accessible));
    if (FAILED(result)) {
        return "unavailable (" + hex(result) + ")";
    }
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    result = accessible->get_accName(self, &name);
    accessible->Release();
    if (FAILED(result) || name == nullptr) {
        return "unavailable (" + hex(result) + ")";
    }
    std::string text = utf8FromUtf16(name);
    SysFreeString(name);
    return text;
}

// UI Automation's live setting of the line, through uiautomationcore's flat functions.
std::string liveSetting(HWND control) {
    using NodeFromHandle = HRESULT(WINAPI*)(HWND, void**);
    using GetPropertyValue = HRESULT(WINAPI*)(void*, int, VARIANT*);
    using NodeRelease = BOOL(WINAPI*)(void*);
    static HMODULE automation =
        LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (automation == nullptr) {
        return "unavailable (no uiautomationcore)";
    }
    // Through a function type that takes and gives nothing, as a function's own type comes back.
    const auto function = [](const char* name) {
        return reinterpret_cast<void (*)()>(GetProcAddress(automation, name));
    };
    auto nodeFromHandle = reinterpret_cast<NodeFromHandle>(function("UiaNodeFromHandle"));
    auto getPropertyValue = reinterpret_cast<GetPropertyValue>(function("UiaGetPropertyValue"));
    auto nodeRelease = reinterpret_cast<NodeRelease>(function("UiaNodeRelease"));
    if (nodeFromHandle == nullptr || getPropertyValue == nullptr || nodeRelease == nullptr) {
        return "unavailable (no UiaNodeFromHandle)";
    }
    void* node = nullptr;
    HRESULT result = nodeFromHandle(control, &node);
    if (FAILED(result) || node == nullptr) {
        return "unavailable (" + hex(result) + ")";
    }
    constexpr int liveSettingPropertyId = 30135;
    VARIANT value{};
    result = getPropertyValue(node, liveSettingPropertyId, &value);
    nodeRelease(node);
    if (FAILED(result) || value.vt != VT_I4) {
        return "unavailable (" + hex(result) + ", type " + std::to_string(value.vt) + ")";
    }
    return std::to_string(value.lVal);
}

void CALLBACK onEvent(HWINEVENTHOOK, DWORD, HWND control, LONG object, LONG child, DWORD, DWORD) {
    if (control != statusLine || object != OBJID_CLIENT || child != CHILDID_SELF) {
        return;
    }
    const std::string line = "live region: " + textOf(control) +
                             " | name: " + accessibleName(control) +
                             " | live setting: " + liveSetting(control) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

struct MessageBoxSearch {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK findMessageBox(HWND window, LPARAM search) {
    auto* wanted = reinterpret_cast<MessageBoxSearch*>(search);
    wchar_t className[64] = {};
    GetClassNameW(window, className, static_cast<int>(std::size(className)));
    wchar_t title[256] = {};
    GetWindowTextW(window, title, static_cast<int>(std::size(title)));
    if (IsWindowVisible(window) && std::wstring(className) == L"#32770" && wanted->title == title) {
        wanted->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK printPart(HWND part, LPARAM) {
    const std::string text = textOf(part);
    if (!text.empty()) {
        std::printf("%s\n", text.c_str());
    }
    return TRUE;
}

int readMessageBox(const char* title) {
    MessageBoxSearch search{utf16FromUtf8(title)};
    for (int tries = 0; search.found == nullptr && tries < 300; ++tries) {
        EnumWindows(findMessageBox, reinterpret_cast<LPARAM>(&search));
        Sleep(100);
    }
    if (search.found == nullptr) {
        std::fprintf(stderr, "no message box titled %s\n", title);
        return 1;
    }
    EnumChildWindows(search.found, printPart, 0);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--message-box") {
        return readMessageBox(argv[2]);
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HWND window = nullptr;
    for (int tries = 0; window == nullptr && tries < 300; ++tries) {
        window = FindWindowW(gui::win32::windowClass, nullptr);
        Sleep(100);
    }
    if (window == nullptr) {
        std::fprintf(stderr, "no configuration window\n");
        return 1;
    }
    statusLine = GetDlgItem(window, gui::win32::statusId);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // Out of context, as a screen reader in its own process hears them.
    HWINEVENTHOOK hook =
        SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr,
                        onEvent, process, 0, WINEVENT_OUTOFCONTEXT);
    if (hook == nullptr) {
        std::fprintf(stderr, "no event hook: %lu\n", GetLastError());
        return 1;
    }
    std::printf("watching\n");
    std::fflush(stdout);
    const ULONGLONG until = GetTickCount64() + 120000;
    while (IsWindow(window) && GetTickCount64() < until) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    UnhookWinEvent(hook);
    CoUninitialize();
    return 0;
}
