// The proxy rules: the environment's variables, else the system's own settings, and the NO_PROXY
// entries that libcurl does not read as users write them.
#include "exchange/proxy.h"

#include <curl/curl.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "exchange/system_proxy.h"
#include "platform/environment.h"
#include "report.h"
#include "text.h"

namespace tolvane {

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// The upper-case name first, then the lower-case one; an empty value counts as unset.
std::string environmentEither(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        std::optional<std::string> value = getEnvironmentVariable(name);
        if (value && !value->empty()) {
            return *value;
        }
    }
    return {};
}

struct HostPort {
    std::string_view Host;
    long Port = 0;
};

// "host:port" or "[IPv6]:port"; nothing for the other forms, a bare IPv6 address among them.
std::optional<HostPort> splitHostPort(std::string_view entry) {
    std::string_view host;
    std::size_t colon = 0;
    if (entry.starts_with('[')) {
        std::size_t close = entry.find(']');
        if (close == std::string_view::npos || close + 1 >= entry.size() ||
            entry[close + 1] != ':') {
            return std::nullopt;
        }
        host = entry.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = entry.find(':');
        if (colon == std::string_view::npos ||
            entry.find(':', colon + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        host = entry.substr(0, colon);
    }
    std::string_view digits = entry.substr(colon + 1);
    if (host.empty() || digits.empty() || digits.size() > 5) {
        return std::nullopt;
    }
    long port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + (c - '0');
    }
    if (port > 65535) {
        return std::nullopt;
    }
    return HostPort{host, port};
}

// libcurl's rule for a name: the name itself or any name below it, letter case aside; a leading
// dot (or "*.") changes nothing.
bool hostMatches(std::string_view pattern, std::string_view host) {
    if (pattern.starts_with("*.")) {
        pattern.remove_prefix(1);
    }
    if (pattern.starts_with('.')) {
        pattern.remove_prefix(1);
    }
    if (pattern.ends_with('.')) {
        pattern.remove_suffix(1);
    }
    if (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    if (pattern.empty() || host.size() < pattern.size()) {
        return false;
    }
    if (host.size() == pattern.size()) {
        return asciiEqualsNoCase(host, pattern);
    }
    return host[host.size() - pattern.size() - 1] == '.' &&
           asciiEqualsNoCase(host.substr(host.size() - pattern.size()), pattern);
}

std::string_view withoutBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

// The host (IPv6 in brackets) and port of an address, the default port filled in, as libcurl
// itself reads the address.
std::optional<std::pair<std::string, long>> hostAndPort(const std::string& url) {
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* host = nullptr;
    char* port = nullptr;
    CURLUcode hostRc = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    CurlText hostText(host);
    CURLUcode portRc = curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    CurlText portText(port);
    if (hostRc != CURLUE_OK || portRc != CURLUE_OK || !hostText || !portText) {
        return std::nullopt;
    }
    return std::pair<std::string, long>(hostText.get(), std::strtol(portText.get(), nullptr, 10));
}

}  // namespace

std::string proxyNameForLog(std::string_view proxy) {
    // Whatever a sign-in in front of the proxy's name might hold stays out of the log.
    std::size_t at = proxy.find('@');
    return std::string(at == std::string_view::npos ? proxy : proxy.substr(at + 1));
}

ProxyRoute proxyFor(std::string_view url) {
    const bool tls = asciiStartsWithNoCase(url, "https:");
    ProxyRoute route;
    route.Proxy = tls ? environmentEither("HTTPS_PROXY", "https_proxy")
                      : environmentEither("HTTP_PROXY", "http_proxy");
    if (route.Proxy.empty()) {
        // No variable names a proxy: the one the system's own settings name, if any.
        std::vector<std::string> proxies = systemProxiesFor(url);
        route.FromSystem = !proxies.empty();
        if (route.FromSystem) {
            route.Proxy = std::move(proxies.front());
            route.Fallbacks.assign(std::make_move_iterator(proxies.begin() + 1),
                                   std::make_move_iterator(proxies.end()));
            logDebug("Using the system's proxy " + proxyNameForLog(route.Proxy) + " for " +
                     std::string(url));
        }
    }
    route.NoProxy = environmentEither("NO_PROXY", "no_proxy");
    if (std::optional<std::pair<std::string, long>> target = hostAndPort(std::string(url))) {
        route.NoProxy = noProxyForRequest(route.NoProxy, target->first, target->second);
    }
    return route;
}

std::string noProxyForRequest(std::string_view noProxy, std::string_view host, long port) {
    std::string passedOn;
    std::size_t position = 0;
    while (position < noProxy.size()) {
        // Entries are separated by commas or blanks, as libcurl separates them.
        std::size_t end = noProxy.find_first_of(", \t", position);
        if (end == std::string_view::npos) {
            end = noProxy.size();
        }
        std::string_view entry = noProxy.substr(position, end - position);
        position = end + 1;
        if (entry.empty()) {
            continue;
        }
        if (std::optional<HostPort> hostPort = splitHostPort(entry)) {
            if (hostPort->Port == port &&
                hostMatches(withoutBrackets(hostPort->Host), withoutBrackets(host))) {
                return "*";
            }
            continue;
        }
        if (entry.starts_with("*.")) {
            entry.remove_prefix(1);
        }
        if (!passedOn.empty()) {
            passedOn += ',';
        }
        passedOn += entry;
    }
    return passedOn;
}

}  // namespace tolvane
