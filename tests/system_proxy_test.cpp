// The rules of Windows' proxy settings: which entry of a proxy list serves an address, and which
// addresses a bypass list exempts. The system calls around them are tested under Wine
// (system_proxy_windows_test.cpp).
#include "exchange/system_proxy.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

TEST(ProxyForScheme, TakesTheSchemesEntryBeforeOneForAll) {
    struct Case {
        const char* list;
        const char* scheme;
        const char* proxy;
    };
    const Case cases[] = {
        {"proxy.corp:8080", "https", "proxy.corp:8080"},
        {"proxy.corp:8080", "http", "proxy.corp:8080"},
        {"http=web:80;https=secure:8443", "https", "secure:8443"},
        {"http=web:80;https=secure:8443", "http", "web:80"},
        {"HTTPS=secure:8443", "https", "secure:8443"},
        {"ftp=files:21", "https", ""},
        {"all:3128;https=secure:8443", "https", "secure:8443"},
        {"https=secure:8443 all:3128", "http", "all:3128"},
        {"http://proxy.corp:8080", "https", "proxy.corp:8080"},
        {"https=http://secure:8443", "https", "secure:8443"},
        {"first:1;second:2", "https", "first:1"},
        {" ;; ", "https", ""},
        {"", "https", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proxyForScheme(c.list, c.scheme), c.proxy)
            << "\"" << c.list << "\" for " << c.scheme;
    }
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
