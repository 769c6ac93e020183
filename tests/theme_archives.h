// What the theme tests share: entries and texts of the archives they build.
#pragma once

#include <string>
#include <string_view>

#include "zip_builder.h"

namespace tolvane::test {

inline std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A file entry with the builder's usual settings.
inline ZipEntry file(std::string name, std::string data) {
    ZipEntry entry;
    entry.Name = std::move(name);
    entry.Data = std::move(data);
    return entry;
}

}  // namespace tolvane::test
