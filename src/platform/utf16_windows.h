// UTF-8 and the UTF-16 of the Windows interfaces. A byte sequence that is no UTF-8 (a lone
// surrogate in UTF-16) becomes U+FFFD, as the system's own conversion does.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

std::wstring utf16FromUtf8(std::string_view text);
std::string utf8FromUtf16(std::wstring_view text);

}  // namespace tolvane
