// How a content update (the theme package, the translation table) failed: on our side, so that a
// later cycle tries it again, or in the package itself, which fetching again would not change.
#pragma once

#include <expected>
#include <utility>

#include "error.h"

namespace tolvane {

enum class FailureSide {
    // The network, the disk, a held file, the softphone's database: a later cycle may succeed.
    ours,
    // The server refused the package (a status other than 200), or its archive or table is
    // refused: the same package fails the same way every time.
    package,
};

struct UpdateFailure {
    Error Cause;
    FailureSide Side = FailureSide::ours;
};

using UpdateStatus = std::expected<void, UpdateFailure>;

inline std::unexpected<UpdateFailure> ourFailure(Error cause) {
    return std::unexpected(UpdateFailure{std::move(cause), FailureSide::ours});
}

inline std::unexpected<UpdateFailure> packageFailure(Error cause) {
    return std::unexpected(UpdateFailure{std::move(cause), FailureSide::package});
}

// Whether the cycle records the package's version: when it was applied, and when the package
// itself is broken, so that a broken package is not fetched at every start; never after a
// failure on our side, which the next cycle retries.
inline bool recordsVersion(const UpdateStatus& outcome) {
    return outcome || outcome.error().Side == FailureSide::package;
}

}  // namespace tolvane
