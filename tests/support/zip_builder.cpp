// The ZIP format's local headers, central directory and end record; zlib gives the CRCs and the
// reference server's deflate helper packs the data.
#include "zip_builder.h"

#include <zlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "deflate.h"

namespace tolvane::test {

namespace {

// Each entry's local header, data and optional descriptor go to the stream at once, while its
// central record waits in the writer until finishZip appends them all with the end record.
// `Offset` counts the bytes written so far, so it gives each entry's position and, at the end,
// that of the central directory. `Out` must be set before the first entry, and finishZip comes
// last. Numbers are written low byte first, whatever the host's byte order.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Low half first: 0x04034b50 comes out as 50 4B 03 04, the "PK" signature in the order readers
// look for.
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The year counts from 1980 in the bits from 9 up, then come month and day. Both start at 1, so a
// plain 0 would be no date.
constexpr std::uint32_t dosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01

}  // namespace

std::string rawDeflate(const std::string& data) {
    // The `server::` is needed: unqualified, the call would find this function itself and recurse.
    std::optional<std::string> packed = server::rawDeflate(data);
    if (!packed) {
        throw std::runtime_error("deflate failed");
    }
    return *packed;
}

ZipEntry zipFolder(std::string name) {
    ZipEntry entry;
    entry.Name = std::move(name);
    entry.Method = 0;
    // The high half is the Unix mode of a directory with rwxr-xr-x, the low byte the DOS directory
    // bit. The name is taken as given, so the caller supplies the closing "/".
    entry.ExternalAttributes = (040755u << 16) | 0x10;
    return entry;
}

void addZipEntry(ZipWriter& writer, const ZipEntry& entry) {
    const std::string stored =
        entry.Packed ? *entry.Packed : (entry.Method == 8 ? rawDeflate(entry.Data) : entry.Data);
    const std::uint32_t crc = entry.Crc.value_or(
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.Data.data()),
                                         static_cast<uInt>(entry.Data.size()))));
    const std::uint32_t size = entry.Size.value_or(static_cast<std::uint32_t>(entry.Data.size()));
    // Always the true length, even where `Crc` or `Size` lie, so a reader can still step over the
    // data.
    const auto compressed = static_cast<std::uint32_t>(stored.size());
    const std::uint32_t flags = entry.DataDescriptor ? 0x08 : 0;

    std::string local;
    put32(local, 0x04034b50);
    put16(local, 20);
    put16(local, flags);
    put16(local, entry.Method);
    put16(local, 0);
    put16(local, dosDate);
    put32(local, entry.DataDescriptor ? 0 : crc);
    put32(local, entry.DataDescriptor ? 0 : compressed);
    put32(local, entry.DataDescriptor ? 0 : size);
    put16(local, static_cast<std::uint32_t>(entry.Name.size()));
    put16(local, 0);
    local += entry.Name;
    writer.Out->write(local.data(), static_cast<std::streamsize>(local.size()));
    writer.Out->write(stored.data(), static_cast<std::streamsize>(stored.size()));
    std::string descriptor;
    // The local header above holds zeros in this case; the real values follow the data here, and
    // the central record carries them too.
    if (entry.DataDescriptor) {
        put32(descriptor, 0x08074b50);
        put32(descriptor, crc);
        put32(descriptor, compressed);
        put32(descriptor, size);
        writer.Out->write(descriptor.data(), static_cast<std::streamsize>(descriptor.size()));
    }

    std::string central;
    put32(central, 0x02014b50);
    put16(central, (static_cast<std::uint32_t>(entry.CreatorSystem) << 8) | 20);
    put16(central, 20);
    put16(central, flags);
    put16(central, entry.Method);
    put16(central, 0);
    put16(central, dosDate);
    put32(central, crc);
    put32(central, compressed);
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(entry.Name.size()));
    put16(central, 0);  // extra field
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, entry.ExternalAttributes);
    // `Offset` still points at this entry's local header, because it moves on only at the end of
    // the function.
    put32(central, static_cast<std::uint32_t>(writer.Offset));
    central += entry.Name;
    writer.Central.push_back(std::move(central));

    // A stored entry "a" with 5 bytes of data adds 30 + 1 + 5 = 36, or 52 with the 16-byte
    // descriptor.
    writer.Offset += local.size() + stored.size() + descriptor.size();
}

void finishZip(ZipWriter& writer, const std::vector<std::size_t>& centralOrder) {
    std::string central;
    if (centralOrder.empty()) {
        for (const std::string& record : writer.Central) {
            central += record;
        }
    } else {
        for (std::size_t index : centralOrder) {
            // `at` throws on an index out of range, before anything of the directory is written.
            // Indices left out or repeated are accepted, and the count below follows the list.
            central += writer.Central.at(index);
        }
    }
    const auto count = static_cast<std::uint32_t>(centralOrder.empty() ? writer.Central.size()
                                                                       : centralOrder.size());
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, count);
    put16(end, count);
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(writer.Offset));
    put16(end, 0);
    writer.Out->write(central.data(), static_cast<std::streamsize>(central.size()));
    writer.Out->write(end.data(), static_cast<std::streamsize>(end.size()));
    writer.Out->flush();
}

std::string buildZip(const std::vector<ZipEntry>& entries,
                     const std::vector<std::size_t>& centralOrder) {
    std::ostringstream out;
    ZipWriter writer;
    writer.Out = &out;
    for (const ZipEntry& entry : entries) {
        addZipEntry(writer, entry);
    }
    finishZip(writer, centralOrder);
    return std::move(out).str();
}

void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    // Without `binary`, Windows would write each 0x0A byte as two and shift every offset after it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ZipWriter writer;
    writer.Out = &out;
    for (const ZipEntry& entry : entries) {
        addZipEntry(writer, entry);
    }
    finishZip(writer);
    // One check is enough, since a failed open or write leaves the stream in error and finishZip
    // has flushed it. A file written in part stays on disk.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace tolvane::test
