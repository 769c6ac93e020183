// Which proxy a request to the provisioning server goes through: the rules, apart from the
// transfer that follows them (http.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// What libcurl is given for one request: the proxy (empty: none) and the NO_PROXY list, and
// whether the proxy is the one the system's own settings name (which gets the user's system
// sign-in where proxiesGetSystemSignIn holds).
struct ProxyRoute {
    std::string Proxy;
    std::string NoProxy;
    bool FromSystem = false;
    // The system's next proxies, in order, for when `Proxy` cannot be reached (a PAC script that
    // names several).
    std::vector<std::string> Fallbacks;
};

// The route for `url`. The proxy comes from HTTPS_PROXY (https_proxy) for an https: address and
// from HTTP_PROXY (http_proxy) otherwise; the list from NO_PROXY (no_proxy), made ready for the
// address's host and port by noProxyForRequest. The upper-case name is read first; an empty
// value counts as unset. When no variable names a proxy, the one the system's settings name for
// `url` (systemProxiesFor), if any, with the others it names as fallbacks; NO_PROXY still exempts
// what it lists.
ProxyRoute proxyFor(std::string_view url);

// A proxy's "host:port" as the debug log names it: without a sign-in in front of it.
std::string proxyNameForLog(std::string_view proxy);

// The NO_PROXY list as libcurl is given it for a request to `host` and `port` (`host` as in the
// address, an IPv6 address in brackets). libcurl ignores ports and knows no "*." prefix, so
// "host:port" entries are decided here ("*" when one matches, dropped otherwise) and a leading
// "*." becomes the leading dot libcurl understands; every other entry is passed on as written.
std::string noProxyForRequest(std::string_view noProxy, std::string_view host, long port);

}  // namespace tolvane
