// Windows' own proxy settings under Wine: the user's Internet Options written to the registry as
// Internet Options writes them, and requests through the HTTPS client watched by CONNECT proxies
// on loopback. The registry is this process's own: HKEY_CURRENT_USER is redirected to a scratch
// key while a case runs, so that no other program in the prefix sees these settings.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture.h"
#include "connect_proxy.h"
#include "exchange/http.h"
#include "exchange/system_proxy.h"
#include "loopback_server.h"
#include "proxy_environment.h"
#include "runtolvane.h"
#include "scratch.h"
#include "softphone.h"
#include "stalling_server.h"

namespace tolvane {
namespace {

// The flags of DefaultConnectionSettings, as Internet Options sets them.
constexpr std::uint32_t direct = 0x1;
constexpr std::uint32_t fixedProxy = 0x2;
constexpr std::uint32_t configurationScript = 0x4;

struct InternetOptions {
    std::uint32_t Flags = direct;
    std::string Proxy;
    std::string Bypass;
    std::string ScriptAddress;
};

// HKEY_CURRENT_USER of this process redirected to a scratch key for the object's lifetime.
class ScratchCurrentUser {
public:
    ScratchCurrentUser() {
        name_ = L"Software\\zel-tolvane-tests\\" + std::to_wstring(GetCurrentProcessId());
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &root_, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root_), ERROR_SUCCESS);
    }
    ~ScratchCurrentUser() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(root_);
        RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    }
    ScratchCurrentUser(const ScratchCurrentUser&) = delete;
    ScratchCurrentUser& operator=(const ScratchCurrentUser&) = delete;

    // What Internet Options writes: the binary DefaultConnectionSettings that WinHTTP reads, and
    // the older ProxyEnable, ProxyServer, ProxyOverride and AutoConfigURL beside it.
    void write(const InternetOptions& options) {
        std::vector<BYTE> blob;
        auto word = [&](std::uint32_t value) {
            for (int shift = 0; shift < 32; shift += 8) {
                blob.push_back(static_cast<BYTE>(value >> shift));
            }
        };
        auto text = [&](const std::string& value) {
            word(static_cast<std::uint32_t>(value.size()));
            blob.insert(blob.end(), value.begin(), value.end());
        };
        word(0x46);  // the format's version
        word(1);     // how often the settings were changed
        word(options.Flags);
        text(options.Proxy);
        text(options.Bypass);
        text(options.ScriptAddress);
        blob.resize(blob.size() + 32, 0);  // the fields that follow, unused here

        const std::wstring settings =
            L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
        HKEY connections = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (settings + L"\\Connections").c_str(), 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &connections, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(connections, L"DefaultConnectionSettings", 0, REG_BINARY,
                                 blob.data(), static_cast<DWORD>(blob.size())),
                  ERROR_SUCCESS);
        RegCloseKey(connections);

        HKEY internet = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, settings.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &internet, nullptr),
                  ERROR_SUCCESS);
        const DWORD enabled = (options.Flags & fixedProxy) != 0 ? 1 : 0;
        RegSetValueExW(internet, L"ProxyEnable", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&enabled), sizeof(enabled));
        auto setText = [&](const wchar_t* name, const std::string& value) {
            const std::wstring wide(value.begin(), value.end());
            RegSetValueExW(internet, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                           static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
        };
        setText(L"ProxyServer", options.Proxy);
        setText(L"ProxyOverride", options.Bypass);
        if (!options.ScriptAddress.empty()) {
            setText(L"AutoConfigURL", options.ScriptAddress);
        }
        RegCloseKey(internet);
    }

private:
    std::wstring name_;
    HKEY root_ = nullptr;
};

// Which proxy a request went through.
enum class Through { none, system, variable };

struct Case {
    const char* name;
    InternetOptions options;  // "{system}" stands for the system proxy's "127.0.0.1:port"
    bool variable = false;    // HTTPS_PROXY names the other proxy
    const char* noProxy = nullptr;
    Through through;
    bool named;  // systemProxyFor names the system proxy (it knows nothing of the variables)
};

std::string filledIn(std::string text, const std::string& systemProxy, const std::string& port) {
    for (auto [mark, value] :
         {std::pair<std::string, std::string>{"{system}", systemProxy}, {"{port}", port}}) {
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

class SystemProxy : public test::LoopbackTest {};

TEST_F(SystemProxy, TheUsersSettingsAreUsedWhenNoVariableNamesAProxy) {
    // A loopback address where nobody answers: a PAC address there fails at once.
    const int deadPort = test::StallingServer({}).port();
    const std::string deadScript = "http://127.0.0.1:" + std::to_string(deadPort) + "/proxy.pac";
    const Case cases[] = {
        {"fixed proxy",
         {direct | fixedProxy, "{system}", ""},
         false,
         nullptr,
         Through::system,
         true},
        {"fixed proxy per scheme",
         {direct | fixedProxy, "http=127.0.0.1:9;https={system}", ""},
         false,
         nullptr,
         Through::system,
         true},
        {"bypass list naming another host",
         {direct | fixedProxy, "{system}", "pbx.example;*.example.com"},
         false,
         nullptr,
         Through::system,
         true},
        {"bypass list naming the host",
         {direct | fixedProxy, "{system}", "pbx.example;localhost"},
         false,
         nullptr,
         Through::none,
         false},
        {"bypass list naming the host and port",
         {direct | fixedProxy, "{system}", "localhost:{port}"},
         false,
         nullptr,
         Through::none,
         false},
        {"bypass <local>",
         {direct | fixedProxy, "{system}", "<local>"},
         false,
         nullptr,
         Through::none,
         false},
        {"proxy switched off", {direct, "{system}", ""}, false, nullptr, Through::none, false},
        {"a variable wins",
         {direct | fixedProxy, "{system}", ""},
         true,
         nullptr,
         Through::variable,
         true},
        {"NO_PROXY still exempts",
         {direct | fixedProxy, "{system}", ""},
         false,
         "localhost",
         Through::none,
         true},
        // A PAC address that gives nothing: the fixed proxy, as Windows does.
        {"PAC address unreachable",
         {direct | fixedProxy | configurationScript, "{system}", "", deadScript},
         false,
         nullptr,
         Through::system,
         true},
        {"PAC address unreachable, no fixed proxy",
         {direct | configurationScript, "", "", deadScript},
         false,
         nullptr,
         Through::none,
         false},
    };
    auto server = test::startLoopbackServer();
    const std::string port = std::to_string(server->port());
    const std::string url = "https://localhost:" + port + "/theme/x.zip";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConnectProxy systemProxy;
        test::ConnectProxy variableProxy;
        const std::string systemAddress = "127.0.0.1:" + std::to_string(systemProxy.port());
        ScratchCurrentUser user;
        InternetOptions options = c.options;
        options.Proxy = filledIn(options.Proxy, systemAddress, port);
        options.Bypass = filledIn(options.Bypass, systemAddress, port);
        user.write(options);
        test::EnvironmentVariable variable("HTTPS_PROXY",
                                           c.variable ? variableProxy.url().c_str() : nullptr);
        test::EnvironmentVariable noProxy("NO_PROXY", c.noProxy);

        EXPECT_EQ(systemProxyFor(url), c.named ? systemAddress : std::string())
            << "the proxy named for " << url;

        HttpClient client = makeHttpClient(server->Certificates.CABundle.string());
        Result<HttpResponse> response = httpGet(client, url);
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->Status, 404);
        const std::string tunnel = "CONNECT localhost:" + port + " HTTP/1.1";
        EXPECT_EQ(systemProxy.requests(), c.through == Through::system
                                              ? std::vector<std::string>{tunnel}
                                              : std::vector<std::string>{});
        EXPECT_EQ(variableProxy.requests(), c.through == Through::variable
                                                ? std::vector<std::string>{tunnel}
                                                : std::vector<std::string>{});
    }
}

// A proxy named without a port is port 80, as Windows reads it; of several proxies (as a PAC
// script names them, and WinHTTP hands them over), the next is tried when one cannot be reached.
TEST_F(SystemProxy, PortEightyWhereNoneIsNamedAndTheNextProxyWhereOneCannotBeReached) {
    auto server = test::startLoopbackServer();
    const std::string port = std::to_string(server->port());
    const std::string url = "https://localhost:" + port + "/theme/x.zip";
    ScratchCurrentUser user;
    user.write({direct | fixedProxy, "http=127.0.0.1:9;https=proxy.corp", ""});
    EXPECT_EQ(systemProxyFor(url), "proxy.corp:80");

    const std::string dead = "127.0.0.1:" + std::to_string(test::StallingServer({}).port());
    test::ConnectProxy reachable;
    const std::string live = "127.0.0.1:" + std::to_string(reachable.port());
    user.write({direct | fixedProxy, dead + ";" + live, ""});
    EXPECT_EQ(systemProxiesFor(url), (std::vector<std::string>{dead, live}));
    HttpClient client = makeHttpClient(server->Certificates.CABundle.string());
    Result<HttpResponse> response = httpGet(client, url);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->Status, 404);
    EXPECT_EQ(reachable.requests(),
              std::vector<std::string>{"CONNECT localhost:" + port + " HTTP/1.1"});
}

// Run mode, as the applet runs at every start of the softphone: through the proxy that the
// registry names when no variable does, and through the variable's when one does.
TEST_F(SystemProxy, RunModeTakesTheRegistrysProxyAndAVariableStillWins) {
    auto server = test::startLoopbackServer();
    const std::string answer =
        R"({"status":"success","message":"ok","settings":{"BrowserURL":"https://through/"}})";
    test::addAccount(server->data(), "pbx.example", "1001", "pw", answer);
    const std::string tunnel = "CONNECT localhost:" + std::to_string(server->port()) + " HTTP/1.1";
    for (bool variableSet : {false, true}) {
        SCOPED_TRACE(variableSet ? "HTTPS_PROXY set" : "no proxy variable");
        test::ConnectProxy systemProxy;
        test::ConnectProxy variableProxy;
        ScratchCurrentUser user;
        user.write({direct | fixedProxy, "127.0.0.1:" + std::to_string(systemProxy.port()), ""});
        test::EnvironmentVariable variable("HTTPS_PROXY",
                                           variableSet ? variableProxy.url().c_str() : nullptr);
        test::ScratchFolder program;
        ASSERT_TRUE(test::createSoftphoneFolder(program.path()));
        HttpClient client = makeHttpClient(server->Certificates.CABundle.string());
        Site site{"localhost:" + std::to_string(server->port()), client, program.path()};

        runTolvane(site, Config{"pbx.example", "1001", "pw", "", "", ""});

        EXPECT_EQ(test::rowsOf(program / "Config.sqlite",
                               "SELECT Val FROM Settings WHERE Name = 'BrowserURL'"),
                  (test::Rows{{"https://through/"}}));
        EXPECT_EQ(systemProxy.requests(),
                  variableSet ? std::vector<std::string>{} : std::vector<std::string>{tunnel});
        EXPECT_EQ(variableProxy.requests(),
                  variableSet ? std::vector<std::string>{tunnel} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tolvane
