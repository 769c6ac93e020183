// The shared HTTPS client against the reference server on loopback, certificates verified.
#include "exchange/http.h"
#include "exchange/proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "connect_proxy.h"
#include "loopback_server.h"
#include "proxy_environment.h"
#include "scratch.h"
#include "stalling_server.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::addAccount;
using test::startLoopbackServer;
using Clock = std::chrono::steady_clock;

const std::string answer = R"({"status":"success","message":"ok"})";
const std::string requestBody =
    R"({"appletversion":"1.3.0","domain":"d.example","password":"pw","user":"1001"})";

class HttpTest : public test::LoopbackTest {};

TEST_F(HttpTest, PostGivesAnswerAndSendsBodyWithContentType) {
    auto server = startLoopbackServer();
    addAccount(server->data(), "d.example", "1001", "pw", answer);
    HttpClient client = makeHttpClient(server->Certificates.CABundle.string());

    Result<HttpResponse> response =
        httpPost(client, server->Base + "/tolvane", "application/json", requestBody);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->Status, 200);
    EXPECT_EQ(response->Body, answer);
    auto seen = server->Server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Method, "POST");
    EXPECT_EQ(seen[0].ContentType, "application/json");
    EXPECT_EQ(seen[0].Body, requestBody);

    // The same handle serves the next request too.
    response = httpPost(client, server->Base + "/tolvane", "application/json",
                        R"({"domain":"d.example","password":"wrong","user":"1001"})");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->Status, 403);
}

// The build's bundle is built in as text, so that the applet verifies with it on a machine where
// the file it was read from does not exist: the text alone must verify, and verify only its CA.
TEST_F(HttpTest, ABundleGivenAsTextVerifiesWithoutItsFile) {
    auto server = startLoopbackServer();
    auto stranger = startLoopbackServer();
    const std::string url = server->Base + "/theme/missing.zip";
    for (bool ownCA : {true, false}) {
        SCOPED_TRACE(ownCA ? "the server's CA" : "another CA");
        HttpClient client = makeHttpClient({});
        client.CABundleText =
            test::readFile(ownCA ? server->Certificates.CABundle : stranger->Certificates.CABundle);
        Result<HttpResponse> response = httpGet(client, url);
        if (ownCA) {
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ(response->Status, 404);
        } else {
            ASSERT_FALSE(response);
            EXPECT_NE(response.error().message.find(isWindows ? "CERT_TRUST_IS_PARTIAL_CHAIN"
                                                              : "unable to get local issuer "
                                                                "certificate"),
                      std::string::npos)
                << response.error().message;
        }
    }
}

TEST_F(HttpTest, NotFoundIsAnAnswerNotAnError) {
    auto server = startLoopbackServer();
    HttpClient client = makeHttpClient(server->Certificates.CABundle.string());
    Result<HttpResponse> response = httpGet(client, server->Base + "/theme/missing.zip");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->Status, 404);
}

struct VerifyCase {
    const char* name;
    test::CertificateOptions certificate;
    bool trustTestCA;
    // Part of curl's text, with OpenSSL and with Schannel.
    const char* reason;
    const char* schannelReason;
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.name;
}

class VerifyTest : public HttpTest, public testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyTest, RefusesServer) {
    const VerifyCase& c = GetParam();
    if (!c.trustTestCA && test::runsUnderWine()) {
        GTEST_SKIP() << "Wine's Schannel does not check a chain against the system's store";
    }
    const std::string reason = isWindows ? c.schannelReason : c.reason;
    auto server = startLoopbackServer({}, c.certificate);
    HttpClient client =
        makeHttpClient(c.trustTestCA ? server->Certificates.CABundle.string() : std::string());
    std::string url = server->Base + "/theme/x.zip";
    Result<HttpResponse> response = httpGet(client, url);
    ASSERT_FALSE(response) << "status " << response->Status;
    EXPECT_TRUE(response.error().message.starts_with("Get \"" + url + "\": "))
        << response.error().message;
    EXPECT_NE(response.error().message.find(reason), std::string::npos) << response.error().message;
    EXPECT_TRUE(server->Server->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, VerifyTest,
    testing::Values(VerifyCase{"unknownIssuer",
                               {},
                               false,
                               "unable to get local issuer certificate",
                               "SEC_E_UNTRUSTED_ROOT"},
                    VerifyCase{"wrongHostName",
                               {.DnsNames = {"other.example"}, .IpAddresses = {}},
                               true,
                               "no alternative certificate subject name matches",
                               "failed to match connection hostname"},
                    VerifyCase{"expired",
                               {.Expired = true},
                               true,
                               "certificate has expired",
                               "CERT_TRUST_IS_NOT_TIME_VALID"}),
    [](const testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

struct RedirectCase {
    const char* name;
    int status;
    int redirects;
    const char* finalMethod;  // nullptr: the request fails
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.name;
}

class RedirectTest : public HttpTest, public testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectTest, FollowsPost) {
    const RedirectCase& c = GetParam();
    server::ServerOptions options;
    options.Redirects = c.redirects;
    options.RedirectStatus = c.status;
    auto server = startLoopbackServer(options);
    addAccount(server->data(), "d.example", "1001", "pw", answer);
    HttpClient client = makeHttpClient(server->Certificates.CABundle.string());

    Result<HttpResponse> response =
        httpPost(client, server->Base + "/tolvane", "application/json", requestBody);
    auto seen = server->Server->requests();
    if (c.finalMethod == nullptr) {
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message,
                  "Post \"" + server->Base + "/hop/10/tolvane\": stopped after 10 redirects");
        EXPECT_EQ(seen.size(), 10u);
        return;
    }
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.redirects) + 1);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].Method, c.finalMethod) << i;
        EXPECT_EQ(seen[i].Body, seen[i].Method == "POST" ? requestBody : "") << i;
    }
    // A repeated POST reaches the account; a GET on the provisioning address is refused.
    EXPECT_EQ(response->Status, std::string(c.finalMethod) == "POST" ? 200 : 405);
    if (response->Status == 200) {
        EXPECT_EQ(response->Body, answer);
    }
}

INSTANTIATE_TEST_SUITE_P(Redirects, RedirectTest,
                         testing::Values(RedirectCase{"nineRedirectsFollowed", 307, 9, "POST"},
                                         RedirectCase{"tenthRedirectStops", 307, 10, nullptr},
                                         RedirectCase{"permanent308RepeatsBody", 308, 1, "POST"},
                                         RedirectCase{"moved301BecomesGet", 301, 1, "GET"},
                                         RedirectCase{"found302BecomesGet", 302, 1, "GET"},
                                         RedirectCase{"seeOther303BecomesGet", 303, 2, "GET"}),
                         [](const testing::TestParamInfo<RedirectCase>& info) {
                             return std::string(info.param.name);
                         });

// A redirect that leaves https is never followed, whatever its status: a repeated POST would
// send the credentials in clear text, and an answer fetched so could be written by anyone on
// its path. The error names where the redirect pointed; the plain server hears nothing.
TEST_F(HttpTest, RedirectsLeavingHttpsAreRefused) {
    auto plain = startLoopbackServer({}, {}, false);
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        server::ServerOptions options;
        options.Redirects = 1;
        options.RedirectStatus = status;
        options.RedirectBase = plain->Base;
        auto server = startLoopbackServer(options);
        HttpClient client = makeHttpClient(server->Certificates.CABundle.string());
        Result<HttpResponse> response =
            httpPost(client, server->Base + "/tolvane", "application/json", requestBody);
        ASSERT_FALSE(response) << "status " << response->Status;
        EXPECT_EQ(response.error().message, "Post \"" + plain->Base +
                                                "/hop/1/tolvane\": refusing a redirect to an "
                                                "address without https");
        EXPECT_EQ(server->Server->requests().size(), 1u);
    }
    EXPECT_TRUE(plain->Server->requests().empty());
}

// TLS 1.0 and 1.1 are refused, also where the TLS library would still speak them (Schannel).
TEST_F(HttpTest, AServerOfferingOnlyOldTlsIsRefused) {
    test::ScratchFolder folder;
    test::TestCertificates certificates = test::makeTestCertificates(folder.path());
    test::StallingServer server({.CertFile = certificates.ServerCert,
                                 .KeyFile = certificates.ServerKey,
                                 .Head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                                 .OldTlsOnly = true});
    HttpClient client = makeHttpClient(certificates.CABundle.string());
    const std::string url = server.base() + "/theme/blue.zip";
    Result<HttpResponse> response = httpGet(client, url);
    ASSERT_FALSE(response) << "status " << response->Status;
    EXPECT_TRUE(response.error().message.starts_with("Get \"" + url + "\": "))
        << response.error().message;
    // The server's alert: the versions the client offers are not the ones it speaks.
    if (!isWindows) {
        EXPECT_NE(response.error().message.find("protocol version"), std::string::npos)
            << response.error().message;
    }
}

TEST_F(HttpTest, GzipAnswerIsUnpacked) {
    server::ServerOptions options;
    options.Gzip = true;
    auto server = startLoopbackServer(options);
    std::string table;
    for (int i = 0; i < 2000; ++i) {
        table += "\"term " + std::to_string(i) + "\": \"text\",";
    }
    test::writeFile(server->data() / "language" / "nl.json", table);
    HttpClient client = makeHttpClient(server->Certificates.CABundle.string());

    Result<HttpResponse> response = httpGet(client, server->Base + "/language/nl.json");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->Status, 200);
    EXPECT_EQ(response->Body, table);
    auto seen = server->Server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].AcceptEncoding.find("gzip"), std::string::npos);
    EXPECT_TRUE(seen[0].Compressed);
}

// The handshake limit does not cover the wait for the answer's headers, on a new connection or
// a reused one; a server that thinks for less than the idle limit is waited for. The limit is
// far from both a real handshake and the server's thinking time.
TEST_F(HttpTest, SlowAnswerIsAwaited) {
    server::ServerOptions options;
    options.DelayMilliseconds = 6000;
    auto server = startLoopbackServer(options);
    HttpClient client = makeHttpClient(server->Certificates.CABundle.string());
    client.HandshakeTimeout = 2s;
    client.IdleTimeout = 60s;
    for (int request = 1; request <= 2; ++request) {
        Result<HttpResponse> response = httpGet(client, server->Base + "/theme/none.zip");
        ASSERT_TRUE(response) << request << ": " << response.error().message;
        EXPECT_EQ(response->Status, 404);
    }
}

TEST_F(HttpTest, SilentServerEndsWithTheHandshakeLimit) {
    test::StallingServer server({});  // accepts, never answers the TLS hello
    HttpClient client = makeHttpClient({});
    client.HandshakeTimeout = 300ms;
    std::string url = server.base() + "/tolvane";

    Clock::time_point start = Clock::now();
    Result<HttpResponse> response = httpPost(client, url, "application/json", requestBody);
    Clock::duration took = Clock::now() - start;
    ASSERT_FALSE(response) << "status " << response->Status;
    EXPECT_EQ(response.error().message,
              "Post \"" + url + "\": TLS handshake timed out after 300 ms");
    // The server's acceptor may run after the client gave up on a loaded machine.
    for (auto limit = Clock::now() + 20s; server.connections() == 0 && Clock::now() < limit;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.connections(), 1);
    // Far from the 30 s that setting up the connection may take.
    EXPECT_LT(took, 10s);
}

// Bytes 30 ms apart against a 2 s limit: a transfer that fails meets the limit with silence
// that lasts until the server gives up (20 s); one that completes takes longer than the limit
// in all, never waiting for more than a header line's bytes at a time.
struct IdleCase {
    const char* name;
    const char* head;
    std::string drip;  // one byte at a time after the head (the head may be empty)
    std::string body;  // what reaches the sink
    bool completes;
};

// Each line "Xa: 1" to "Xn: 1": 98 bytes of headers.
std::string manyHeaderLines() {
    std::string lines;
    for (char c = 'a'; c <= 'n'; ++c) {
        lines += std::string("X") + c + ": 1\r\n";
    }
    return lines;
}

void PrintTo(const IdleCase& c, std::ostream* os) {
    *os << c.name;
}

class IdleTest : public HttpTest, public testing::WithParamInterface<IdleCase> {};

TEST_P(IdleTest, EndsATransferThatReceivesNothing) {
    const IdleCase& c = GetParam();
    test::ScratchFolder folder;
    test::TestCertificates certificates = test::makeTestCertificates(folder.path());
    test::StallingServer server({.CertFile = certificates.ServerCert,
                                 .KeyFile = certificates.ServerKey,
                                 .Head = c.head,
                                 .Drip = c.drip,
                                 .DripInterval = 30ms});
    HttpClient client = makeHttpClient(certificates.CABundle.string());
    // libcurl hands over header lines whole, so a header counts as received once its line is.
    client.IdleTimeout = 2s;
    std::string url = server.base() + "/theme/blue.zip";

    std::string received;
    Clock::time_point start = Clock::now();
    Result<long> status = httpGetStream(client, url, [&](long, std::string_view chunk) {
        received.append(chunk);
        return Status{};
    });
    Clock::duration took = Clock::now() - start;
    if (c.completes) {
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(*status, 200);
        EXPECT_EQ(received, c.body);
        return;
    }
    ASSERT_FALSE(status) << "status " << *status;
    EXPECT_EQ(status.error().message, "Get \"" + url + "\": no data received for 2 s");
    EXPECT_EQ(received, c.body);
    EXPECT_LT(took, 10s);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, IdleTest,
    testing::Values(IdleCase{"silentAfterTheRequest", "", "", "", false},
                    IdleCase{"silentAfterPartOfTheHeaders", "", "HTTP/1.1 200 OK\r\n", "", false},
                    IdleCase{"silentAfterHeaders", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
                             "", "", false},
                    IdleCase{"silentAfterPartOfBody",
                             "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "abcd", "abcd",
                             false},
                    // Longer than the limit in all, but never idle for that long.
                    IdleCase{"slowButSteadyBody", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
                             std::string(100, 'b'), std::string(100, 'b'), true},
                    IdleCase{"slowButSteadyHeaders", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n",
                             manyHeaderLines() + "\r\nz", "z", true}),
    [](const testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

// An answer whose headers came whole but whose body never does: the sink hears of the answer
// (its status, an empty piece) before the transfer fails, so that a caller can tell it from a
// request that got no answer at all. The server hangs up or resets once the sink has heard of
// the answer; only silence meets the idle limit.
TEST_F(HttpTest, AnAnswerWhoseBodyNeverComesStillReachesTheSink) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    struct Case {
        const char* name;
        test::Ending end;
        std::string reason;
        std::chrono::milliseconds idle;
    };
    const Case cases[] = {
        {"silent", test::Ending::Silence, "no data received for 300 ms", 300ms},
        // curl words these two differently over Schannel.
        {"reset", test::Ending::Reset,
         isWindows ? "Send failure: Connection was reset"
                   : "Recv failure: Connection reset by peer",
         60s},
        {"closed", test::Ending::Close,
         isWindows ? "Failure when receiving data from the peer"
                   : "transfer closed with 10 bytes remaining to read",
         60s},
    };
    test::ScratchFolder folder;
    test::TestCertificates certificates = test::makeTestCertificates(folder.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> heard;
        std::shared_future<void> heardOf = heard.get_future().share();
        test::StallingServer server(
            {.CertFile = certificates.ServerCert,
             .KeyFile = certificates.ServerKey,
             .Answer = [&](std::string_view) {
                 return test::StallingReply{head, c.end, [heardOf] { heardOf.wait_for(20s); }};
             }});
        HttpClient client = makeHttpClient(certificates.CABundle.string());
        client.IdleTimeout = c.idle;
        std::vector<std::pair<long, std::string>> calls;
        Result<long> status = httpGetStream(client, server.base() + "/theme/blue.zip",
                                            [&](long code, std::string_view chunk) {
                                                if (calls.empty()) {
                                                    heard.set_value();
                                                }
                                                calls.emplace_back(code, chunk);
                                                return Status{};
                                            });
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message,
                  "Get \"" + server.base() + "/theme/blue.zip\": " + c.reason);
        EXPECT_EQ(calls, (std::vector<std::pair<long, std::string>>{{200, ""}}));
    }
}

TEST_F(HttpTest, StreamGetsOnlyTheFinalBody) {
    server::ServerOptions options;
    options.Redirects = 2;
    options.RedirectStatus = 302;
    auto server = startLoopbackServer(options);
    std::string archive(300000, 'z');
    test::writeFile(server->data() / "theme" / "blue.zip", archive);
    HttpClient client = makeHttpClient(server->Certificates.CABundle.string());

    std::string received;
    long statusSeen = 0;
    Result<long> status = httpGetStream(client, server->Base + "/theme/blue.zip",
                                        [&](long s, std::string_view chunk) {
                                            statusSeen = s;
                                            received.append(chunk);
                                            return Status{};
                                        });
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, 200);
    EXPECT_EQ(statusSeen, 200);
    EXPECT_EQ(received, archive);

    // An error from the sink ends the transfer and is the error of the request that failed, the
    // last of the redirects.
    status = httpGetStream(client, server->Base + "/theme/blue.zip",
                           [](long, std::string_view) -> Status { return fail("disk full"); });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message,
              "Get \"" + server->Base + "/hop/2/theme/blue.zip\": disk full");
    ASSERT_NE(status.error().cause, nullptr);
    EXPECT_EQ(status.error().cause->message, "disk full");
}

struct NoProxyCase {
    const char* noProxy;
    const char* host;
    long port;
    const char* forCurl;
};

void PrintTo(const NoProxyCase& c, std::ostream* os) {
    *os << "NO_PROXY=\"" << c.noProxy << "\" for " << c.host << " port " << c.port;
}

class NoProxyTest : public testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxyTest, DecidesPortsAndPassesTheRestOn) {
    const NoProxyCase& c = GetParam();
    EXPECT_EQ(noProxyForRequest(c.noProxy, c.host, c.port), c.forCurl);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, NoProxyTest,
    testing::Values(
        // host:port entries: the host (or a name below it) on that port only.
        NoProxyCase{"localhost:8443", "localhost", 8443, "*"},
        NoProxyCase{"localhost:8443", "localhost", 443, ""},
        NoProxyCase{"127.0.0.1:8443", "127.0.0.1", 8443, "*"},
        NoProxyCase{"127.0.0.1:8443", "127.0.0.2", 8443, ""},
        NoProxyCase{"[::1]:8443", "[::1]", 8443, "*"},
        NoProxyCase{"Example.COM:443", "example.com", 443, "*"},
        NoProxyCase{"example.com:443", "www.example.com", 443, "*"},
        NoProxyCase{"example.com:443", "badexample.com", 443, ""},
        NoProxyCase{"*.example.com:443", "a.b.example.com", 443, "*"},
        NoProxyCase{"example.org, localhost:1 ,example.net", "localhost", 8443,
                    "example.org,example.net"},
        NoProxyCase{"example.org,localhost:8443", "localhost", 8443, "*"},
        // A leading "*." becomes libcurl's leading dot.
        NoProxyCase{"*.example.com", "a.example.com", 443, ".example.com"},
        NoProxyCase{"example.org,*.example.com .example.net", "h", 443,
                    "example.org,.example.com,.example.net"},
        // Every other form as written, blanks and empty entries aside.
        NoProxyCase{"", "localhost", 443, ""}, NoProxyCase{"*", "localhost", 443, "*"},
        NoProxyCase{" localhost,,10.0.0.0/8,::1,fe80::/10 ", "h", 443,
                    "localhost,10.0.0.0/8,::1,fe80::/10"},
        NoProxyCase{"localhost:http,host:99999", "localhost", 80, "localhost:http,host:99999"}));

struct ProxyCase {
    const char* name;
    const char* proxyVariable;
    const char* noProxy;
    bool throughProxy;
};

void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.name;
}

class ProxyTest : public HttpTest, public testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyTest, UsesProxyFromEnvironment) {
    const ProxyCase& c = GetParam();
    auto server = startLoopbackServer();
    test::ConnectProxy proxy;
    test::EnvironmentVariable proxyVariable(c.proxyVariable, proxy.url().c_str());
    std::string port = std::to_string(server->port());
    std::string noProxy = c.noProxy != nullptr ? c.noProxy : "";
    if (std::size_t at = noProxy.find("{port}"); at != std::string::npos) {
        noProxy.replace(at, 6, port);
    }
    test::EnvironmentVariable noProxyVariable("NO_PROXY",
                                              c.noProxy != nullptr ? noProxy.c_str() : nullptr);
    HttpClient client = makeHttpClient(server->Certificates.CABundle.string());

    std::string url = "https://localhost:" + port + "/theme/x.zip";
    Result<HttpResponse> response = httpGet(client, url);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->Status, 404);
    auto tunnels = proxy.requests();
    if (c.throughProxy) {
        ASSERT_EQ(tunnels.size(), 1u);
        EXPECT_EQ(tunnels[0], "CONNECT localhost:" + port + " HTTP/1.1");
    } else {
        EXPECT_TRUE(tunnels.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Environment, ProxyTest,
    testing::Values(ProxyCase{"upperCase", "HTTPS_PROXY", "example.org,.example.net", true},
                    ProxyCase{"lowerCase", "https_proxy", nullptr, true},
                    ProxyCase{"noProxyExempts", "HTTPS_PROXY", "example.org,localhost", false},
                    ProxyCase{"noProxyHostAndPortExempts", "HTTPS_PROXY", "localhost:{port}",
                              false},
                    ProxyCase{"noProxyOtherPortStillProxied", "HTTPS_PROXY", "localhost:1", true},
                    ProxyCase{"noProxyStarDotExempts", "https_proxy", "*.localhost", false},
                    ProxyCase{"httpProxyOnlyForPlainHttp", "HTTP_PROXY", nullptr, false}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
