// The size limits' texts and the bounded body buffer.
#include "exchange/limits.h"

#include <algorithm>
#include <bit>

namespace tolvane {

std::string sizeText(std::uint64_t bytes) {
    if (bytes != 0 && bytes % GiB == 0) {
        return std::to_string(bytes / GiB) + " GiB";
    }
    if (bytes != 0 && bytes % MiB == 0) {
        return std::to_string(bytes / MiB) + " MiB";
    }
    if (bytes != 0 && bytes % KiB == 0) {
        return std::to_string(bytes / KiB) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

Error limitError(std::string_view what, std::uint64_t limit) {
    return makeError(std::string(what) + " is larger than its limit of " + sizeText(limit));
}

Status appendWithinLimit(std::string& body, std::string_view chunk, std::uint64_t limit,
                         std::string_view what) {
    const std::uint64_t needed = std::uint64_t{body.size()} + chunk.size();
    if (needed > limit) {
        return std::unexpected(limitError(what, limit));
    }
    if (needed > body.capacity()) {
        // std::string's own growth would double past the limit; a fresh buffer is given exactly
        // the size asked for.
        const std::uint64_t grown =
            std::min(limit, std::max<std::uint64_t>(std::bit_ceil(needed), 64 * KiB));
        std::string larger;
        larger.reserve(static_cast<std::size_t>(grown));
        larger.append(body);
        body.swap(larger);
    }
    body.append(chunk);
    return {};
}

}  // namespace tolvane
