// The rules of Windows' proxy lists and bypass lists, kept apart from the system calls.
#include "exchange/system_proxy.h"

#include <optional>
#include <vector>

#include "text.h"

namespace tolvane {

namespace {

// The entries of a list, split at any of `separators`, empty ones dropped.
std::vector<std::string_view> entriesOf(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> entries;
    std::size_t position = 0;
    while (position <= list.size()) {
        std::size_t end = list.find_first_of(separators, position);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        if (end > position) {
            entries.push_back(list.substr(position, end - position));
        }
        position = end + 1;
    }
    return entries;
}

std::string_view withoutPrefix(std::string_view text, std::string_view prefix) {
    if (text.size() >= prefix.size() && asciiEqualsNoCase(text.substr(0, prefix.size()), prefix)) {
        text.remove_prefix(prefix.size());
    }
    return text;
}

// '*' matches any run of characters; everything else one character, letter case aside.
bool wildcardMatches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::optional<std::size_t> star;
    std::size_t afterStar = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            afterStar = t;
        } else if (p < pattern.size() && asciiLower(pattern[p]) == asciiLower(text[t])) {
            ++p;
            ++t;
        } else if (star) {
            p = *star + 1;
            t = ++afterStar;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// The port that ends an entry ("host:8080", "[::1]:8080"), and the entry without it.
std::pair<std::string_view, std::optional<long>> splitPort(std::string_view entry) {
    std::size_t colon = entry.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == entry.size()) {
        return {entry, std::nullopt};
    }
    // A bare IPv6 address has colons of its own and no port.
    if (!entry.starts_with('[') && entry.find(':') != colon) {
        return {entry, std::nullopt};
    }
    if (entry.starts_with('[') && entry[colon - 1] != ']') {
        return {entry, std::nullopt};
    }
    long port = 0;
    for (char c : entry.substr(colon + 1)) {
        if (c < '0' || c > '9' || port > 65535) {
            return {entry, std::nullopt};
        }
        port = port * 10 + (c - '0');
    }
    return {entry.substr(0, colon), port};
}

bool isLoopbackName(std::string_view host) {
    return asciiEqualsNoCase(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

std::vector<std::string> proxiesForScheme(std::string_view proxyList, std::string_view scheme) {
    std::vector<std::string> forScheme;
    std::vector<std::string> forAll;
    for (std::string_view entry : entriesOf(proxyList, "; \t\r\n")) {
        std::size_t equals = entry.find('=');
        std::string_view proxy = entry;
        if (equals != std::string_view::npos) {
            if (!asciiEqualsNoCase(entry.substr(0, equals), scheme)) {
                continue;
            }
            proxy = entry.substr(equals + 1);
        }
        proxy = withoutPrefix(proxy, "http://");
        if (proxy.empty()) {
            continue;
        }
        if (proxy.ends_with(':')) {
            proxy.remove_suffix(1);
        }
        std::string named(proxy);
        if (!splitPort(named).second) {
            // A bare IPv6 address goes into brackets before its port.
            const bool bareIPv6 = !named.starts_with('[') && named.find(':') != std::string::npos;
            named = bareIPv6 ? "[" + named + "]:80" : named + ":80";
        }
        (equals == std::string_view::npos ? forAll : forScheme).push_back(std::move(named));
    }
    return forScheme.empty() ? forAll : forScheme;
}

std::string systemProxyFor(std::string_view url) {
    std::vector<std::string> proxies = systemProxiesFor(url);
    return proxies.empty() ? std::string() : proxies.front();
}

std::string proxyForScheme(std::string_view proxyList, std::string_view scheme) {
    std::vector<std::string> proxies = proxiesForScheme(proxyList, scheme);
    return proxies.empty() ? std::string() : proxies.front();
}

bool bypassesProxy(std::string_view bypassList, std::string_view host, long port) {
    for (std::string_view entry : entriesOf(bypassList, "; ,\t\r\n")) {
        if (asciiEqualsNoCase(entry, "<local>")) {
            if (host.find('.') == std::string_view::npos && !host.starts_with('[')) {
                return true;
            }
            if (isLoopbackName(host)) {
                return true;
            }
            continue;
        }
        // A scheme in front of an entry limits it to that scheme; the applet speaks HTTPS and
        // follows HTTP redirects alike, so the entry counts for both.
        entry = withoutPrefix(withoutPrefix(entry, "https://"), "http://");
        auto [pattern, entryPort] = splitPort(entry);
        if (entryPort && *entryPort != port) {
            continue;
        }
        if (wildcardMatches(pattern, host)) {
            return true;
        }
    }
    return false;
}

}  // namespace tolvane
