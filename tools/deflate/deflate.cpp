// Whole-buffer deflate over zlib; the window bits choose the framing.
#include "deflate.h"

#include <zlib.h>

namespace tolvane::server {

namespace {

std::optional<std::string> deflateWhole(std::string_view data, int windowBits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<std::string> gzipCompress(std::string_view data) {
    // 16 + MAX_WBITS: a gzip header and trailer instead of zlib's.
    return deflateWhole(data, 16 + MAX_WBITS);
}

std::optional<std::string> rawDeflate(std::string_view data) {
    // Negative window bits: no header or trailer at all.
    return deflateWhole(data, -MAX_WBITS);
}

}  // namespace tolvane::server
