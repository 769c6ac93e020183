// The proxy that the system's own settings name for an address. On Windows those are the user's
// Internet Options (a fixed proxy with its bypass list, a PAC address, automatic detection); other
// systems have none beyond the proxy variables, which the HTTPS client reads itself.
#pragma once

#include <string>
#include <string_view>

#include "platform/system.h"

namespace tolvane {

// "host:port" of the proxy that the system names for `url`, or empty for a direct connection.
// Called only when no proxy variable applies; never fails (settings it cannot read mean direct).
// Automatic configuration (a PAC script, automatic detection) is resolved within a few seconds,
// else the fixed proxy or a direct connection is used.
std::string systemProxyFor(std::string_view url);

// Whether a proxy that asks for sign-in (407) gets the user's own system sign-in (Negotiate or
// NTLM through Windows' SSPI): never a password of ours.
inline constexpr bool proxiesGetSystemSignIn = isWindows;

// The rules of Windows' proxy settings, kept apart from the system calls so that they are tested
// everywhere.

// The entry of a proxy list for an address with `scheme` ("http" or "https"): the list holds
// "host:port" for every scheme, or "scheme=host:port" entries (separated by ';' or blanks), or
// both; the first entry that fits wins, an entry for the scheme before one for all. Empty when
// none fits. A leading "http://" on the proxy itself is dropped: it is reached over plain HTTP.
std::string proxyForScheme(std::string_view proxyList, std::string_view scheme);

// Whether `host` (as in the address, an IPv6 address in brackets) with `port` is exempt by a
// bypass list: entries separated by ';' (or blanks or commas), letter case aside, '*' matching any
// run of characters, an entry with a port matching that port only, and "<local>" matching every
// name without a dot (and the loopback names).
bool bypassesProxy(std::string_view bypassList, std::string_view host, long port);

}  // namespace tolvane
