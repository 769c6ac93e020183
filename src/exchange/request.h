// The provisioning request: the JSON body the applet posts to the provisioning server.
#pragma once

#include <string>
#include <string_view>

#include "sealing/config.h"

namespace tolvane {

// {"appletversion":…,"domain":…,"password":…,"user":…}, compact, members in this order. The
// server's own decoder reads it; the escaping is ours so that the bytes never depend on a library.
std::string encodeProvisioningRequest(const Config& config);

// Appends `text` as a quoted JSON string with the escapes the server expects: short escapes,
// \u00XX for other controls, <, > and & as \u003c \u003e \u0026, U+2028/U+2029 escaped, and
// \ufffd for every byte that is not part of valid UTF-8.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace tolvane
