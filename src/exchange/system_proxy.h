// The proxy that the system's own settings name for an address. On Windows those are the user's
// Internet Options (a fixed proxy with its bypass list, a PAC address, automatic detection); other
// systems have none beyond the proxy variables, which the HTTPS client reads itself.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace tolvane {

// "host:port" of each proxy that the system names for `url`, in the order to try them (a PAC
// script may name several: the next is tried when one cannot be reached), or none for a direct
// connection. Called only when no proxy variable applies; never fails (settings it cannot read
// mean direct). Automatic configuration (a PAC script, automatic detection) is resolved within a
// few seconds, else the fixed proxy or a direct connection is used; what it found for an origin
// (scheme, host and port) is kept for a few minutes, and only when it succeeded.
std::vector<std::string> systemProxiesFor(std::string_view url);

// The first of them, or empty for a direct connection.
std::string systemProxyFor(std::string_view url);

// Starts automatic configuration afresh for the next request: once it timed out, it is skipped
// until this is called. Each Apply calls it, so that a window left open across a change of
// network (a VPN connecting) finds the proxy of the new one.
void forgetSystemProxyTimeouts();

// Whether a proxy that asks for sign-in (407) gets the user's own system sign-in (Negotiate or
// NTLM through Windows' SSPI): never a password of ours.
inline constexpr bool proxiesGetSystemSignIn = isWindows;

// The rules of Windows' proxy settings, kept apart from the system calls so that they are tested
// everywhere.

// The entries of a proxy list for an address with `scheme` ("http" or "https"), in order: the
// list holds "host:port" for every scheme, or "scheme=host:port" entries (separated by ';' or
// blanks), or both; the entries for the scheme when there are any, else those for all. A proxy
// named without a port gets port 80, as WinINet and WinHTTP read it (libcurl would take 1080). A
// leading "http://" on the proxy itself is dropped: it is reached over plain HTTP.
std::vector<std::string> proxiesForScheme(std::string_view proxyList, std::string_view scheme);

// The first of them, or empty when none fits.
std::string proxyForScheme(std::string_view proxyList, std::string_view scheme);

// What automatic configuration found per origin ("scheme://host:port"), kept for `lifetime` and
// only when it succeeded, and whether it timed out since the last forget(): the memory of
// systemProxiesFor, apart from the system calls and the clock.
template <typename Found>
struct AutomaticProxyMemory {
    using Clock = std::chrono::steady_clock;
    std::chrono::seconds lifetime = std::chrono::minutes(5);
    std::map<std::string, std::pair<Found, Clock::time_point>> found;
    bool timedOut = false;

    // What was found for `origin` within the lifetime, if anything.
    std::optional<Found> recall(const std::string& origin, Clock::time_point now) const {
        auto known = found.find(origin);
        if (known == found.end() || now - known->second.second >= lifetime) {
            return std::nullopt;
        }
        return known->second.first;
    }
    // A failure (nothing found) is not kept: the next request asks again.
    void keep(const std::string& origin, const std::optional<Found>& result,
              Clock::time_point now) {
        if (result) {
            found[origin] = {*result, now};
        } else {
            found.erase(origin);
        }
    }
    void forget() { timedOut = false; }
};

// Whether `host` (as in the address, an IPv6 address in brackets) with `port` is exempt by a
// bypass list: entries separated by ';' (or blanks or commas), letter case aside, '*' matching any
// run of characters, an entry with a port matching that port only, and "<local>" matching every
// name without a dot (and the loopback names).
bool bypassesProxy(std::string_view bypassList, std::string_view host, long port);

}  // namespace tolvane
