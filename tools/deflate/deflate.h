// Deflate with zlib, for the reference server's gzip answers and the tests' archives and bodies:
// one helper for both, kept out of the applet, which only ever inflates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::server {

// `data` compressed whole as one gzip member (header and trailer included); nullopt when zlib
// fails.
std::optional<std::string> gzipCompress(std::string_view data);

// `data` as a raw deflate stream, with neither zlib's nor gzip's header: what a ZIP entry of
// method 8 holds. nullopt when zlib fails.
std::optional<std::string> rawDeflate(std::string_view data);

}  // namespace tolvane::server
