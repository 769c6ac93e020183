// Whether two configuration records hold the same fields: for the tests and the fuzz targets.
#pragma once

#include "sealing/config.h"

namespace tolvane::test {

inline bool sameRecord(const Config& a, const Config& b) {
    return a.Domain == b.Domain && a.SipUsername == b.SipUsername &&
           a.SipPassword == b.SipPassword && a.Folder == b.Folder &&
           a.ThemeVersion == b.ThemeVersion && a.LanguageVersion == b.LanguageVersion;
}

}  // namespace tolvane::test
