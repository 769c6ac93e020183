// Owners of the GDI objects, icons, device contexts and COM interfaces the Win32 window holds.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

#include <memory>
#include <type_traits>

namespace tolvane::gui::win32 {

// Ties each Win32 handle or interface pointer to the call that gives it back, so that leaving a
// scope early releases it too. Gdi and Icon are unique_ptrs over what the handle points to, and
// skip their deleter when null. Com owns one reference and lends its slot through put() for a
// creation call to fill. A ComApartment must outlive the COM pointers used on its thread.
struct GdiDeleter {
    void operator()(void* object) const { DeleteObject(static_cast<HGDIOBJ>(object)); }
};
template <typename Handle>
using Gdi = std::unique_ptr<std::remove_pointer_t<Handle>, GdiDeleter>;

struct IconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// ReleaseDC needs the window the context was taken from, so the deleter carries it.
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
        // S_FALSE, for a thread already initialised, also succeeds and needs its own
        // CoUninitialize; a failed call must have none.
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

}  // namespace tolvane::gui::win32
