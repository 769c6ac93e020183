// The failure notice on Windows: standard error for a run that redirected it, and a message box,
// since a windowed program started from a shortcut has nothing else a person sees.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/notice.h"
#include "platform/utf16_windows.h"

namespace tolvane {

namespace {

// A desktop nobody sees (a service, a scheduled task run whether the user is signed in or not)
// would hold the message box, and the run with it, until the process is killed.
bool desktopIsSeen() {
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    return station != nullptr &&
           GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

void showFailureNotice(std::string_view title, std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (desktopIsSeen()) {
        MessageBoxW(nullptr, utf16FromUtf8(message).c_str(), utf16FromUtf8(title).c_str(),
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
}

}  // namespace tolvane
