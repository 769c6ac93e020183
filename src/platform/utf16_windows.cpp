// UTF-8 to UTF-16 and back through the system's own conversion.
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>

#include "platform/utf16_windows.h"

namespace tolvane {

std::wstring utf16FromUtf8(std::string_view text) {
    // The system call treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    // The first call has no buffer and only measures, in UTF-16 units: the three bytes of "€" give
    // 1, a four-byte emoji gives 2. The second call fills exactly that many.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
    return result;
}

std::string utf8FromUtf16(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    // UTF-8 output requires the last two arguments, default character and its flag, to be null.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length, nullptr, nullptr);
    return result;
}

}  // namespace tolvane
