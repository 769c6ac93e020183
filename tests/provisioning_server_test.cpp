// The reference provisioning server: accounts, files, and paths that must stay in the data folder.
#include "server.h"

#include <gtest/gtest.h>

#include "http.h"
#include "loopback_server.h"
#include "proxy_environment.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

struct PathCase {
    const char* name;
    const char* relative;
    bool allowed;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class ResolveInsideTest : public testing::TestWithParam<PathCase> {};

TEST_P(ResolveInsideTest, KeepsPathsInsideTheFolder) {
    test::ScratchFolder folder;
    fs::create_directories(folder / "data" / "theme" / "sub");
    fs::create_directories(folder / "outside");
    fs::create_symlink(folder / "outside", folder / "data" / "theme" / "escape");
    fs::create_symlink(folder / "data" / "theme" / "sub", folder / "data" / "theme" / "inner");
    Result<fs::path> resolved =
        server::resolveInside(folder / "data" / "theme", GetParam().relative);
    EXPECT_EQ(resolved.has_value(), GetParam().allowed)
        << (resolved ? resolved->string() : resolved.error().message);
}

INSTANTIATE_TEST_SUITE_P(Paths, ResolveInsideTest,
                         testing::Values(PathCase{"plainFile", "blue.zip", true},
                                         PathCase{"subFolder", "sub/blue.zip", true},
                                         PathCase{"linkInside", "inner/blue.zip", true},
                                         PathCase{"parent", "../accounts/x/password", false},
                                         PathCase{"parentInTheMiddle", "sub/../../x", false},
                                         PathCase{"absolute", "/etc/passwd", false},
                                         PathCase{"linkOutside", "escape/secret", false},
                                         PathCase{"empty", "", false}),
                         [](const testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

struct AccountCase {
    const char* name;
    std::string body;
    long status;
};

void PrintTo(const AccountCase& c, std::ostream* os) {
    *os << c.name;
}

class AccountTest : public test::LoopbackTest, public testing::WithParamInterface<AccountCase> {};

TEST_P(AccountTest, AnswersPerAccount) {
    auto server = test::startLoopbackServer();
    test::addAccount(server->data(), "demo.example", "1001", "secret", R"({"status":"ok"})");
    HttpClient client = makeHttpClient(server->Certificates.CABundle);
    Result<HttpResponse> response =
        httpPost(client, server->Base + "/tolvane", "application/json", GetParam().body);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->Status, GetParam().status);
    if (GetParam().status == 200) {
        EXPECT_EQ(response->Body, R"({"status":"ok"})");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountTest,
    testing::Values(
        AccountCase{"known", R"({"domain":"demo.example","password":"secret","user":"1001"})", 200},
        AccountCase{"wrongPassword", R"({"domain":"demo.example","password":"x","user":"1001"})",
                    403},
        AccountCase{"unknownUser", R"({"domain":"demo.example","password":"secret","user":"2"})",
                    404},
        AccountCase{"userLeavesFolder",
                    R"({"domain":"demo.example","password":"secret","user":".."})", 404},
        AccountCase{"notJson", "domain=demo.example", 400},
        AccountCase{"missingMember", R"({"domain":"demo.example","user":"1001"})", 400}),
    [](const testing::TestParamInfo<AccountCase>& info) { return std::string(info.param.name); });

TEST(ProvisioningServer, ServesFilesButNothingOutsideTheirFolder) {
    test::ProxyVariablesCleared proxies;
    auto server = test::startLoopbackServer();
    test::addAccount(server->data(), "demo.example", "1001", "secret", "{}");
    test::writeFile(server->data() / "theme" / "blue.zip", "PK-archive");
    HttpClient client = makeHttpClient(server->Certificates.CABundle);

    Result<HttpResponse> theme = httpGet(client, server->Base + "/theme/blue.zip");
    ASSERT_TRUE(theme) << theme.error().message;
    EXPECT_EQ(theme->Status, 200);
    EXPECT_EQ(theme->Body, "PK-archive");

    // The client removes plain "../" itself; encoded dots reach the server as "..".
    Result<HttpResponse> escape =
        httpGet(client, server->Base + "/theme/%2e%2e/accounts/demo.example/1001/password");
    ASSERT_TRUE(escape) << escape.error().message;
    EXPECT_EQ(escape->Status, 403);
}

TEST(ProvisioningServer, ForcedStatus) {
    test::ProxyVariablesCleared proxies;
    server::ServerOptions options;
    options.ForceStatus = 503;
    auto server = test::startLoopbackServer(options);
    HttpClient client = makeHttpClient(server->Certificates.CABundle);
    Result<HttpResponse> response = httpGet(client, server->Base + "/theme/blue.zip");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->Status, 503);
}

}  // namespace
}  // namespace tolvane
