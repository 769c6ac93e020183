// POSIX systems name their proxies only in the environment, which the HTTPS client reads itself.
#include "exchange/system_proxy.h"

namespace tolvane {

std::vector<std::string> systemProxiesFor(std::string_view) {
    return {};
}

void forgetSystemProxyTimeouts() {}

}  // namespace tolvane
