// Keeps the developer's own proxy settings away from tests that talk to the loopback server:
// a proxy named in the environment would otherwise carry (or refuse) every loopback request.
#pragma once

#include <gtest/gtest.h>

#include "scratch.h"

namespace tolvane::test {

// Unsets every proxy variable that the client or libcurl could read, for the lifetime of the
// object; child processes started meanwhile inherit the cleared environment.
class ProxyVariablesCleared {
private:
    EnvironmentVariable httpsProxy_{"HTTPS_PROXY", nullptr};
    EnvironmentVariable httpsProxyLower_{"https_proxy", nullptr};
    EnvironmentVariable httpProxy_{"HTTP_PROXY", nullptr};
    EnvironmentVariable httpProxyLower_{"http_proxy", nullptr};
    EnvironmentVariable noProxy_{"NO_PROXY", nullptr};
    EnvironmentVariable noProxyLower_{"no_proxy", nullptr};
    EnvironmentVariable allProxy_{"ALL_PROXY", nullptr};
    EnvironmentVariable allProxyLower_{"all_proxy", nullptr};
};

// The fixture of tests that talk to the loopback server; a test that wants a proxy sets its
// own variables after the fixture has cleared them.
class LoopbackTest : public testing::Test {
private:
    ProxyVariablesCleared proxies_;
};

}  // namespace tolvane::test
