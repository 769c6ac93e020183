// What the theme tests share: entries and texts of the archives they build, and the run of a
// table of hostile archives through the real extraction.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "capture.h"
#include "scratch.h"
#include "softphone/theme.h"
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

inline std::string archiveOf(const std::vector<ZipEntry>& entries) {
    return buildZip(entries);
}

// One archive extracted into root/dest, with root/outside (holding secret.txt) beside it.
struct ArchiveCase {
    const char* name;
    std::function<std::string(const std::filesystem::path& root)> archive;
    // Things already in the destination folder before the extraction.
    std::function<void(const std::filesystem::path& root)> plant;
    // Empty for success. "{dest}" and "{root}" stand for the folders of the test; a path that
    // follows one ("{dest}/a/b.txt", up to a blank, a colon, a quote or the end) is joined to it
    // with the system's separator, as the applet joins it.
    std::string error;
    Tree files;  // the destination folder afterwards, unless `check` looks at it instead
    std::function<void(const std::filesystem::path& dest)> check;
    // Left out under Wine, where every file made costs a round trip to the Wine server.
    bool slowUnderWine = false;
};

// `text` with the placeholders of ArchiveCase::error filled in.
inline std::string fillFolders(const std::string& text, const std::filesystem::path& root) {
    std::string filled;
    for (std::size_t at = 0; at < text.size();) {
        std::filesystem::path base;
        std::size_t after = at;
        if (text.compare(at, 6, "{dest}") == 0) {
            base = root / "dest";
            after = at + 6;
        } else if (text.compare(at, 6, "{root}") == 0) {
            base = root;
            after = at + 6;
        } else {
            filled += text[at++];
            continue;
        }
        std::size_t end = after;
        if (text.compare(after, 1, "/") == 0) {
            end = std::min(text.find_first_of(" :\"", after), text.size());
        }
        std::string_view rest = std::string_view(text).substr(after, end - after);
        while (!rest.empty()) {
            rest.remove_prefix(1);  // the "/" before the part
            std::string_view part = rest.substr(0, rest.find('/'));
            base /= std::string(part);
            rest.remove_prefix(part.size());
        }
        filled += base.string();
        at = end;
    }
    return filled;
}

// Whatever an archive holds, nothing lands outside the destination folder, and a failure ends
// with its step's error text. Each case runs with root/outside as the working folder, so that a
// name read relative to it (a drive-relative name on Windows) would show there.
inline void expectExtractions(const std::vector<ArchiveCase>& cases) {
    namespace fs = std::filesystem;
    for (const ArchiveCase& c : cases) {
        if (c.slowUnderWine && runsUnderWine()) {
            continue;
        }
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path root = scratch.path();
        const fs::path dest = root / "dest";
        fs::create_directories(dest);
        fs::create_directories(root / "outside");
        writeFile(root / "outside" / "secret.txt", "secret");
        if (c.plant) {
            c.plant(root);
        }
        writeFile(root / "theme.zip", c.archive(root));

        Status result;
        {
            WorkingDirectory inOutside(root / "outside");
            StatusCapture status;
            result = unzipFile(root / "theme.zip", dest);
        }
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().message;
        } else if (result.has_value()) {
            ADD_FAILURE() << "no error, expected: " << fillFolders(c.error, root);
        } else {
            EXPECT_EQ(result.error().message, fillFolders(c.error, root));
        }
        if (c.check) {
            c.check(dest);
        } else {
            Tree expected;
            for (const auto& [name, content] : c.files) {
                expected[name] = fillFolders(content, root);
            }
            EXPECT_EQ(treeOf(dest), expected);
        }
        EXPECT_EQ(treeOf(root / "outside"), (Tree{{"secret.txt", "secret"}}));
        std::vector<std::string> top;
        for (const auto& entry : fs::directory_iterator(root)) {
            top.push_back(entry.path().filename().string());
        }
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"dest", "outside", "theme.zip"}));
    }
}

}  // namespace tolvane::test
