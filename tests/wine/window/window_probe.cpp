// Opens the Windows window with an Apply of its own, for the window's tests under Wine. Each Apply
// prints the record it was handed, reports two steps and ends as its domain says: "hold.example"
// waits until a file named "release" appears in the working directory (and removes it), a domain
// beginning with "fail" fails, one beginning with "long" fails with a message wider than the
// status line. Arguments: none, or the domain, user and password to open with.
//
// High contrast: Wine neither reports nor sets Windows' high-contrast setting, so this program
// plays the system's part. While a file named "high-contrast" lies in the working directory, the
// window is told the setting is on (its import of SystemParametersInfoW answers so), the system
// colours are those of Windows' High Contrast Black scheme, and the window gets the messages
// Windows sends when the setting changes; once the file is gone, all is as before.
#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "report.h"
#include "window/win32/configuration_window.h"
#include "window/window.h"

using namespace tolvane;

namespace {

std::atomic<bool> highContrast = false;

using SystemParametersFunction = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT);
SystemParametersFunction systemParameters = nullptr;

BOOL WINAPI systemParametersWithContrast(UINT action, UINT size, PVOID value, UINT flags) {
    if (action == SPI_GETHIGHCONTRAST && value != nullptr) {
        auto* contrast = static_cast<HIGHCONTRASTW*>(value);
        contrast->dwFlags = HCF_AVAILABLE | (highContrast ? HCF_HIGHCONTRASTON : 0);
        contrast->lpszDefaultScheme = nullptr;
        return TRUE;
    }
    return systemParameters(action, size, value, flags);
}

// Points this program's import of SystemParametersInfoW at systemParametersWithContrast.
bool answerForHighContrast() {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    systemParameters = reinterpret_cast<SystemParametersFunction>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoW")));
    for (auto* module =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         module->Name != 0; ++module) {
        for (auto* entry = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
             entry->u1.Function != 0; ++entry) {
            if (entry->u1.Function != reinterpret_cast<ULONG_PTR>(systemParameters)) {
                continue;
            }
            DWORD before = 0;
            VirtualProtect(&entry->u1.Function, sizeof(ULONG_PTR), PAGE_READWRITE, &before);
            entry->u1.Function = reinterpret_cast<ULONG_PTR>(&systemParametersWithContrast);
            VirtualProtect(&entry->u1.Function, sizeof(ULONG_PTR), before, &before);
            return true;
        }
    }
    return false;
}

// Windows' High Contrast Black scheme.
constexpr std::array<int, 8> schemeElements{COLOR_WINDOW,   COLOR_WINDOWTEXT, COLOR_BTNFACE,
                                            COLOR_BTNTEXT,  COLOR_HIGHLIGHT,  COLOR_HIGHLIGHTTEXT,
                                            COLOR_GRAYTEXT, COLOR_HOTLIGHT};
constexpr std::array<COLORREF, 8> schemeColours{
    RGB(0, 0, 0),      RGB(255, 255, 255), RGB(0, 0, 0),     RGB(255, 255, 255),
    RGB(26, 235, 255), RGB(0, 0, 0),       RGB(63, 242, 63), RGB(255, 255, 0)};

// Follows the file "high-contrast" as Windows follows its setting: the colours change (which
// sends WM_SYSCOLORCHANGE), then WM_SETTINGCHANGE for the setting goes to the window.
void followContrastFile() {
    std::array<COLORREF, 8> own{};
    for (std::size_t at = 0; at < own.size(); ++at) {
        own[at] = GetSysColor(schemeElements[at]);
    }
    for (;;) {
        const bool wanted = std::filesystem::exists("high-contrast");
        if (wanted != highContrast) {
            highContrast = wanted;
            SetSysColors(static_cast<int>(schemeElements.size()), schemeElements.data(),
                         wanted ? schemeColours.data() : own.data());
            if (HWND window = FindWindowW(gui::win32::windowClass, nullptr)) {
                SendMessageTimeoutW(window, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST,
                                    reinterpret_cast<LPARAM>(L"WindowMetrics"), SMTO_NORMAL, 5000,
                                    nullptr);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Status probeApply(Config config) {
    printLine("apply: " + config.Domain + "|" + config.SipUsername + "|" + config.SipPassword);
    updateStatus("Generating provisioning request");
    if (config.Domain == "hold.example") {
        std::error_code error;
        while (!std::filesystem::remove("release", error)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    updateStatus("Requested provisioning from https://" + config.Domain + "/tolvane");
    if (config.Domain.starts_with("fail")) {
        return fail("received non-200 response: 404");
    }
    if (config.Domain.starts_with("long")) {
        return fail("the answer names a theme file that could not be saved: " +
                    std::string(160, 'x') + " (end)");
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Config> config;
    if (argc == 4) {
        config = Config{argv[1], argv[2], argv[3], "", "", ""};
    }
    if (!answerForHighContrast()) {
        std::fprintf(stderr, "SystemParametersInfoW is not among this program's imports\n");
        return 1;
    }
    std::thread(followContrastFile).detach();
    if (Status shown = showGUI(config, probeApply); !shown) {
        std::fprintf(stderr, "%s\n", shown.error().message.c_str());
        return 2;
    }
    return 0;
}
