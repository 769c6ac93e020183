// The name clients in tests give the loopback servers: their address, but under Wine localhost,
// since Schannel matches a certificate's host names only, never its addresses.
#pragma once

#include <string>

#include "platform/system.h"

namespace tolvane::test {

inline const std::string loopbackName = isWindows ? "localhost" : "127.0.0.1";

}  // namespace tolvane::test
