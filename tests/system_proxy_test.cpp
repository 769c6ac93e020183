// The rules of Windows' proxy settings: which entry of a proxy list serves an address, and which
// addresses a bypass list exempts. The system calls around them are tested under Wine
// (system_proxy_windows_test.cpp).
#include "exchange/system_proxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tolvane;

namespace {

TEST(ProxiesForScheme, TakeTheSchemesEntriesBeforeThoseForAllAndPort80WhereNoneIsNamed) {
    struct Case {
        const char* list;
        const char* scheme;
        std::vector<std::string> proxies;
    };
    const Case cases[] = {
        {"proxy.corp:8080", "https", {"proxy.corp:8080"}},
        {"proxy.corp:8080", "http", {"proxy.corp:8080"}},
        {"http=web:80;https=secure:8443", "https", {"secure:8443"}},
        {"http=web:80;https=secure:8443", "http", {"web:80"}},
        {"HTTPS=secure:8443", "https", {"secure:8443"}},
        {"ftp=files:21", "https", {}},
        {"all:3128;https=secure:8443", "https", {"secure:8443"}},
        {"https=secure:8443 all:3128", "http", {"all:3128"}},
        {"http://proxy.corp:8080", "https", {"proxy.corp:8080"}},
        {"https=http://secure:8443", "https", {"secure:8443"}},
        {" ;; ", "https", {}},
        {"", "https", {}},
        // Without a port: 80, as Windows reads it (libcurl alone would take 1080).
        {"proxy.corp", "https", {"proxy.corp:80"}},
        {"https=secure", "https", {"secure:80"}},
        {"http://proxy.corp", "https", {"proxy.corp:80"}},
        {"proxy.corp:", "https", {"proxy.corp:80"}},
        {"10.0.0.1", "https", {"10.0.0.1:80"}},
        {"[fd00::1]", "https", {"[fd00::1]:80"}},
        {"[fd00::1]:3128", "https", {"[fd00::1]:3128"}},
        // A PAC script's list, as WinHTTP hands it over: each in turn.
        {"first:1;second:2", "https", {"first:1", "second:2"}},
        {"first:1; second", "https", {"first:1", "second:80"}},
        {"https=a:1;https=b:2;c:3", "https", {"a:1", "b:2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proxiesForScheme(c.list, c.scheme), c.proxies)
            << "\"" << c.list << "\" for " << c.scheme;
        EXPECT_EQ(proxyForScheme(c.list, c.scheme), c.proxies.empty() ? "" : c.proxies.front());
    }
}

// What automatic configuration found stays for a few minutes and for its own origin alone; a
// failure is asked again at the next request, and a time-out only until forgotten (each Apply).
TEST(AutomaticProxyMemory, KeepsWhatWasFoundPerOriginForItsLifetimeAndNoFailure) {
    using Memory = AutomaticProxyMemory<std::string>;
    using std::chrono::minutes;
    using std::chrono::seconds;
    const Memory::Clock::time_point start{};
    const std::string origin = "https://pbx.example:443";
    Memory memory;
    EXPECT_EQ(memory.recall(origin, start), std::nullopt);

    memory.keep(origin, "proxy-a:8080", start);
    EXPECT_EQ(memory.recall(origin, start + minutes(4)), "proxy-a:8080");
    EXPECT_EQ(memory.recall("https://other.example:443", start), std::nullopt);
    EXPECT_EQ(memory.recall("http://pbx.example:80", start), std::nullopt);
    EXPECT_EQ(memory.recall(origin, start + minutes(5)), std::nullopt) << "past its lifetime";

    // A failure later (the script unreachable after a change of network) replaces nothing with
    // nothing: the next request asks again rather than keeping the old answer or the failure.
    memory.keep(origin, std::nullopt, start + seconds(10));
    EXPECT_EQ(memory.recall(origin, start + seconds(20)), std::nullopt);
    memory.keep(origin, "proxy-b:3128", start + seconds(30));
    EXPECT_EQ(memory.recall(origin, start + seconds(40)), "proxy-b:3128");

    memory.timedOut = true;
    memory.forget();
    EXPECT_FALSE(memory.timedOut);
    EXPECT_EQ(memory.recall(origin, start + seconds(40)), "proxy-b:3128")
        << "forgetting a time-out keeps what was found";
}

TEST(BypassesProxy, FollowsInternetOptionsRules) {
    struct Case {
        const char* list;
        const char* host;
        long port;
        bool bypassed;
    };
    const Case cases[] = {
        {"<local>", "intranet", 443, true},
        {"<local>", "localhost", 443, true},
        {"<local>", "127.0.0.1", 443, true},
        {"<local>", "[::1]", 443, true},
        {"<local>", "pbx.example.com", 443, false},
        {"<LOCAL>", "intranet", 443, true},
        {"pbx.example.com", "pbx.example.com", 443, true},
        {"PBX.Example.COM", "pbx.example.com", 443, true},
        {"pbx.example.com", "www.pbx.example.com", 443, false},
        {"*.example.com", "pbx.example.com", 443, true},
        {"*.example.com", "example.com", 443, false},
        {"*example.com", "badexample.com", 443, true},
        {"10.*", "10.1.2.3", 443, true},
        {"10.*", "110.1.2.3", 443, false},
        {"pbx.example.com:8443", "pbx.example.com", 8443, true},
        {"pbx.example.com:8443", "pbx.example.com", 443, false},
        {"https://pbx.example.com", "pbx.example.com", 443, true},
        {"other.example; *.example.com", "pbx.example.com", 443, true},
        {"other.example,localhost", "localhost", 443, true},
        {"other.example", "pbx.example.com", 443, false},
        {"*", "anything.example", 443, true},
        {"", "intranet", 443, false},
        {"[::1]", "[::1]", 443, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bypassesProxy(c.list, c.host, c.port), c.bypassed)
            << "\"" << c.list << "\" for " << c.host << ":" << c.port;
    }
}

// Other systems name no proxy of their own: the variables alone decide there.
TEST(SystemProxyFor, NamesNoneOutsideWindows) {
    if (isWindows) {
        GTEST_SKIP() << "Windows' settings are tested under Wine with the registry";
    }
    EXPECT_EQ(systemProxyFor("https://pbx.example.com/tolvane"), "");
}

}  // namespace
