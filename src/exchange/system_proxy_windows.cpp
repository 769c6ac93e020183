// The proxy of the user's Internet Options, through WinHTTP: a fixed proxy with its bypass list,
// or a PAC address or automatic detection resolved for the address.
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "exchange/system_proxy.h"
#include "platform/utf16_windows.h"

namespace tolvane {

namespace {

// Automatic configuration waits for a PAC script to download and run, or for automatic detection
// to find none; past this bound the applet goes on without it.
constexpr auto automaticBound = std::chrono::seconds(5);

std::wstring wide(std::string_view text) {
    return utf16FromUtf8(text);
}

std::string utf8(const wchar_t* text) {
    return text == nullptr ? std::string() : utf8FromUtf16(text);
}

// WinHTTP hands its texts over in memory the caller frees with GlobalFree.
struct GlobalText {
    wchar_t* Text = nullptr;
    explicit GlobalText(wchar_t* text) : Text(text) {}
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText() {
        if (Text != nullptr) {
            GlobalFree(Text);
        }
    }
};

struct InternetHandleCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

struct UserSettings {
    bool AutoDetect = false;
    std::wstring ConfigurationAddress;  // the PAC script's address
    std::string Proxy;                  // the fixed proxy list
    std::string Bypass;
};

UserSettings readUserSettings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return {};  // no settings to be had: a direct connection
    }
    GlobalText address{config.lpszAutoConfigUrl};
    GlobalText proxy{config.lpszProxy};
    GlobalText bypass{config.lpszProxyBypass};
    UserSettings settings;
    settings.AutoDetect = config.fAutoDetect != FALSE;
    if (address.Text != nullptr) {
        settings.ConfigurationAddress = address.Text;
    }
    settings.Proxy = utf8(proxy.Text);
    settings.Bypass = utf8(bypass.Text);
    return settings;
}

// What automatic configuration named for an address: a proxy list and its bypass list, both empty
// for a direct connection.
struct Resolved {
    std::string Proxy;
    std::string Bypass;
};

std::optional<Resolved> resolve(const std::wstring& url, const UserSettings& settings) {
    InternetHandle session(WinHttpOpen(L"zel-tolvane", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        return std::nullopt;
    }
    WinHttpSetTimeouts(session.get(), 2000, 2000, 2000, 2000);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.AutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!settings.ConfigurationAddress.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.ConfigurationAddress.c_str();
    }
    // A PAC script behind a proxy that wants the user's sign-in gets it.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info)) {
        return std::nullopt;
    }
    GlobalText proxy{info.lpszProxy};
    GlobalText bypass{info.lpszProxyBypass};
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        return Resolved{};
    }
    return Resolved{utf8(proxy.Text), utf8(bypass.Text)};
}

// Automatic configuration resolved per scheme, host and port, on a thread of its own so that a
// script or a detection that hangs costs at most the bound. What it found is kept for a few
// minutes, a failure not at all; after a time-out it is skipped until the next Apply.
std::mutex memoryMutex;
AutomaticProxyMemory<Resolved> memory;

std::optional<Resolved> resolveBounded(const std::wstring& url, const std::string& origin,
                                       const UserSettings& settings) {
    std::lock_guard<std::mutex> lock(memoryMutex);
    if (memory.timedOut) {
        return std::nullopt;
    }
    if (std::optional<Resolved> known =
            memory.recall(origin, AutomaticProxyMemory<Resolved>::Clock::now())) {
        return known;
    }
    auto promise = std::make_shared<std::promise<std::optional<Resolved>>>();
    std::future<std::optional<Resolved>> outcome = promise->get_future();
    std::thread([promise, url, settings] { promise->set_value(resolve(url, settings)); }).detach();
    if (outcome.wait_for(automaticBound) != std::future_status::ready) {
        memory.timedOut = true;  // the thread ends by itself, or with the process
        return std::nullopt;
    }
    std::optional<Resolved> result = outcome.get();
    memory.keep(origin, result, AutomaticProxyMemory<Resolved>::Clock::now());
    return result;
}

}  // namespace

void forgetSystemProxyTimeouts() {
    std::lock_guard<std::mutex> lock(memoryMutex);
    memory.forget();
}

std::vector<std::string> systemProxiesFor(std::string_view url) {
    const std::wstring wideURL = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wideURL.c_str(), 0, 0, &parts) || parts.lpszHostName == nullptr) {
        return {};
    }
    const std::string scheme = utf8(std::wstring(parts.lpszScheme, parts.dwSchemeLength).c_str());
    std::string host = utf8(std::wstring(parts.lpszHostName, parts.dwHostNameLength).c_str());
    if (host.find(':') != std::string::npos && !host.starts_with('[')) {
        host = "[" + host + "]";
    }
    const long port = parts.nPort;

    const UserSettings settings = readUserSettings();
    if (settings.AutoDetect || !settings.ConfigurationAddress.empty()) {
        const std::string origin = scheme + "://" + host + ":" + std::to_string(port);
        if (std::optional<Resolved> resolved = resolveBounded(wideURL, origin, settings)) {
            if (resolved->Proxy.empty() || bypassesProxy(resolved->Bypass, host, port)) {
                return {};
            }
            return proxiesForScheme(resolved->Proxy, scheme);
        }
        // No script, or none in time: the fixed proxy when there is one, as Windows does.
    }
    if (settings.Proxy.empty() || bypassesProxy(settings.Bypass, host, port)) {
        return {};
    }
    return proxiesForScheme(settings.Proxy, scheme);
}

}  // namespace tolvane
