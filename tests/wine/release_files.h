// What the package test reads back from the release's files, natively: a program's import table
// (objdump), its version information and icons (wrestool, icotool), and a file's Authenticode
// signature (osslsigncode).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "process_runner.h"
#include "scratch.h"

namespace tolvane::test {

// The DLLs a program imports and the functions it takes from each, as objdump reads its import
// table.
inline std::map<std::string, std::set<std::string>> importsOf(
    const std::filesystem::path& program) {
    ProcessOutcome dump =
        runProcess(TOLVANE_OBJDUMP, {"-p", program.string()}, program.parent_path());
    EXPECT_EQ(dump.exitStatus, 0) << dump.standardError;
    std::map<std::string, std::set<std::string>> imports;
    std::regex dllLine(R"(^\s*DLL Name: (\S+)\s*$)");
    std::regex functionLine(R"(^\s+[0-9a-fA-F]+\s+\d+\s+(\S+)\s*$)");
    std::string dll;
    std::istringstream in(dump.standardOutput);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, dllLine)) {
            dll = match[1];
            std::transform(dll.begin(), dll.end(), dll.begin(), ::tolower);
            imports[dll];
        } else if (line.find("Export Tables") != std::string::npos ||
                   line.find("The Function Table") != std::string::npos) {
            dll.clear();
        } else if (!dll.empty() && std::regex_match(line, match, functionLine)) {
            imports[dll].insert(match[1]);
        }
    }
    return imports;
}

// Every name in a program's import section (.idata): the DLLs and functions of its import table
// and those of the imports it delays. mingw-w64's delay-import libraries keep theirs there too,
// without the header's delay-import entry that objdump would list them from.
inline std::set<std::string> importSectionNamesOf(const std::filesystem::path& program) {
    ProcessOutcome dump = runProcess(TOLVANE_OBJDUMP, {"-s", "-j", ".idata", program.string()},
                                     program.parent_path());
    EXPECT_EQ(dump.exitStatus, 0) << dump.standardError;
    // The hex dump's lines: " ADDRESS" and then a 35-column field of up to four groups of eight
    // hex digits, then the bytes as text.
    std::string bytes;
    std::istringstream in(dump.standardOutput);
    for (std::string line; std::getline(in, line);) {
        const std::size_t addressEnd = line.find(' ', 1);
        if (!line.starts_with(' ') || addressEnd == std::string::npos) {
            continue;
        }
        std::string hex;
        for (char c : line.substr(addressEnd + 1, 35)) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                hex += c;
            }
        }
        for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
        }
    }
    // Names are NUL-terminated runs of identifier characters (a DLL's with its ".dll").
    std::set<std::string> names;
    std::string name;
    for (char c : bytes) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '@') {
            name += c;
            continue;
        }
        if (c == '\0' && name.size() >= 3) {
            names.insert(name);
        }
        name.clear();
    }
    return names;
}

// The version information of a Windows file: its fixed file version ("1.3.0.0") and its strings
// (CompanyName, ...), read from the VS_VERSIONINFO resource that wrestool extracts.
struct VersionInfo {
    std::string fixedFileVersion;
    std::string fixedProductVersion;
    std::map<std::string, std::string> strings;
};

inline VersionInfo versionInfoOf(const std::filesystem::path& file) {
    ProcessOutcome raw = runProcess(TOLVANE_WRESTOOL, {"-x", "--raw", "-t", "16", file.string()},
                                    file.parent_path());
    EXPECT_EQ(raw.exitStatus, 0) << raw.standardError;
    const std::string& data = raw.standardOutput;
    auto word = [&](std::size_t at) -> std::uint32_t {
        return at + 2 <= data.size() ? static_cast<std::uint8_t>(data[at]) |
                                           static_cast<std::uint8_t>(data[at + 1]) << 8
                                     : 0;
    };
    auto dword = [&](std::size_t at) { return word(at) | word(at + 2) << 16; };
    // UTF-16 text from `at` to its terminating zero (the resource's texts are ASCII here).
    auto text = [&](std::size_t& at) {
        std::string value;
        for (; at + 2 <= data.size() && word(at) != 0; at += 2) {
            value += static_cast<char>(word(at) < 0x80 ? word(at) : '?');
        }
        at += 2;
        return value;
    };
    auto aligned = [](std::size_t at) { return (at + 3) & ~std::size_t{3}; };
    auto fourParts = [&](std::size_t at) {
        return std::to_string(dword(at) >> 16) + "." + std::to_string(dword(at) & 0xffff) + "." +
               std::to_string(dword(at + 4) >> 16) + "." + std::to_string(dword(at + 4) & 0xffff);
    };

    VersionInfo info;
    // Each node: length, value length, type, key, padding, value, padding, children.
    std::function<void(std::size_t, int)> node = [&](std::size_t at, int depth) {
        const std::size_t end = std::min(data.size(), at + word(at));
        const std::uint32_t valueLength = word(at + 2);
        const bool textValue = word(at + 4) == 1;
        std::size_t cursor = at + 6;
        const std::string key = text(cursor);
        cursor = aligned(cursor);
        if (depth == 0) {
            EXPECT_EQ(key, "VS_VERSION_INFO");
            EXPECT_EQ(dword(cursor), 0xFEEF04BDu) << "no fixed file information";
            info.fixedFileVersion = fourParts(cursor + 8);
            info.fixedProductVersion = fourParts(cursor + 16);
        } else if (depth == 3) {
            std::size_t valueAt = cursor;
            info.strings[key] = textValue && valueLength > 0 ? text(valueAt) : "";
        }
        cursor = aligned(cursor + (textValue ? 2 * valueLength : valueLength));
        while (cursor + 6 <= end && word(cursor) > 0) {
            node(cursor, depth + 1);
            cursor = aligned(cursor + word(cursor));
        }
    };
    if (data.size() >= 6) {
        node(0, 0);
    }
    return info;
}

const std::set<int> appletIconSizes = {16, 20, 24, 32, 40, 48, 64, 128, 256};

// The widths of the pictures in an icon file, as icotool lists them.
inline std::set<int> iconFileSizes(const std::filesystem::path& icon) {
    ProcessOutcome listed = runProcess(TOLVANE_ICOTOOL, {"-l", icon.string()}, icon.parent_path());
    EXPECT_EQ(listed.exitStatus, 0) << icon << ": " << listed.standardError;
    std::set<int> sizes;
    std::regex width(R"(--width=(\d+))");
    for (std::sregex_iterator it(listed.standardOutput.begin(), listed.standardOutput.end(), width),
         end;
         it != end; ++it) {
        sizes.insert(std::stoi((*it)[1]));
    }
    return sizes;
}

// The widths of the pictures in a program's first icon.
inline std::set<int> iconSizesOf(const std::filesystem::path& program) {
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "icons");
    ProcessOutcome extracted = runProcess(
        TOLVANE_WRESTOOL, {"-x", "-t", "14", "-o", (scratch / "icons").string(), program.string()},
        scratch.path());
    EXPECT_EQ(extracted.exitStatus, 0) << extracted.standardError;
    // The group with the lowest number: the one Explorer shows.
    std::set<std::filesystem::path> groups;
    for (const auto& entry : std::filesystem::directory_iterator(scratch / "icons")) {
        groups.insert(entry.path());
    }
    return groups.empty() ? std::set<int>{} : iconFileSizes(*groups.begin());
}

// What osslsigncode says of a file's signature, checked against `ca`.
inline ProcessOutcome verifySignature(const std::filesystem::path& file,
                                      const std::filesystem::path& ca) {
    return runProcess(TOLVANE_OSSLSIGNCODE,
                      {"verify", "-CAfile", ca.string(), "-in", file.string()}, file.parent_path());
}

}  // namespace tolvane::test
