// The renamed copies of earlier versions, found by the setup's pattern and removed where their
// programs have ended.
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>

#include <memory>
#include <string_view>

#include "platform/replaced.h"
#include "platform/utf16_windows.h"

namespace tolvane {

namespace {

struct FindCloser {
    void operator()(HANDLE handle) const noexcept {
        if (handle != INVALID_HANDLE_VALUE) {
            FindClose(handle);
        }
    }
};

// The long name itself of the setup's shape: the system also matches a pattern against short
// (8.3) names, which could name some other file.
bool isReplacedName(std::wstring_view name) {
    constexpr std::wstring_view prefix = L"zel-tolvane.exe.";
    constexpr std::wstring_view suffix = L".old";
    auto same = [](std::wstring_view a, std::wstring_view b) {
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
    };
    return name.size() > prefix.size() + suffix.size() &&
           same(name.substr(0, prefix.size()), prefix) &&
           same(name.substr(name.size() - suffix.size()), suffix);
}

}  // namespace

void removeReplacedPrograms(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW found;
    std::unique_ptr<void, FindCloser> search(
        FindFirstFileExW((folder / utf16FromUtf8(replacedProgramPattern)).c_str(), FindExInfoBasic,
                         &found, FindExSearchNameMatch, nullptr, 0));
    if (search.get() == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        // Plain files only: a folder or a link of that name is not one the setup made.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                0 &&
            isReplacedName(found.cFileName)) {
            // Fails while that copy still runs; the next start tries again.
            DeleteFileW((folder / found.cFileName).c_str());
        }
    } while (FindNextFileW(search.get(), &found));
}

}  // namespace tolvane
