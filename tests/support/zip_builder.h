// ZIP archives written byte by byte, so that tests can make the ones no ordinary writer would:
// names with NUL or "..", sizes and CRCs that lie, methods nobody reads, Unix symbolic links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tolvane::test {

struct ZipEntry {
    std::string Name;
    std::string Data;  // the contents as extracted
    // 0 stored, 8 deflate; any other number stores Data as it is under that method.
    std::uint16_t Method = 8;
    std::uint8_t CreatorSystem = 3;  // Unix
    std::uint32_t ExternalAttributes = 0100644u << 16;
    // CRC and sizes in a data descriptor after the data, zero in the local header, as streaming
    // writers do.
    bool DataDescriptor = false;
    // Stated in both headers instead of the true values.
    std::optional<std::uint32_t> Crc;
    std::optional<std::uint32_t> Size;
    // Stored in the archive instead of Data packed by Method (Data still gives CRC and size).
    std::optional<std::string> Packed;
};

// Data as raw deflate, the way method 8 stores it.
std::string rawDeflate(const std::string& data);

// A directory entry as most writers make one: its name ends in "/".
ZipEntry zipFolder(std::string name);

// An archive being written to a stream entry by entry, so that a large one never sits in memory.
struct ZipWriter {
    std::ostream* Out = nullptr;
    std::uint64_t Offset = 0;
    std::vector<std::string> Central;  // one record per entry, in the order they were added
};

void addZipEntry(ZipWriter& writer, const ZipEntry& entry);
// Writes the central directory and its end record. `centralOrder` lists the entries' indices in
// the order the central directory names them; empty: the order they were added.
void finishZip(ZipWriter& writer, const std::vector<std::size_t>& centralOrder = {});

std::string buildZip(const std::vector<ZipEntry>& entries,
                     const std::vector<std::size_t>& centralOrder = {});
void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace tolvane::test
