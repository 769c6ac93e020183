// The one owner of a Windows kernel handle (file, folder, process, thread): closed once when the
// owner goes. Neither null nor INVALID_HANDLE_VALUE is ever closed, so a failed open may be held
// as it is.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>

#include <memory>

namespace tolvane {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace tolvane
