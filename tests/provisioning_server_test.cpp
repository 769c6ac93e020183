// The reference provisioning server: accounts, files, and paths that must stay in the data folder.
#include "server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>

#include "exchange/http.h"
#include "loopback_server.h"
#include "process_runner.h"
#include "proxy_environment.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Checks the reference server over real connections, calls its path and secret helpers directly,
// and runs its executable with good and bad flags. The server tests fill a data folder, start a
// server on loopback, send requests and compare status and body. Parameterized suites take their
// cases from structs whose name field also names the test. Where the exact bytes or headers
// matter, rawRequest replaces the project's HttpClient, and gunzipOnce unpacks what it received.
struct PathCase {
    const char* name;
    const char* relative;
    bool allowed;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// PathCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class ResolveInsideTest : public testing::TestWithParam<PathCase> {};

TEST_P(ResolveInsideTest, KeepsPathsInsideTheFolder) {
    test::ScratchFolder folder;
    fs::create_directories(folder / "data" / "theme" / "sub");
    fs::create_directories(folder / "outside");
    // The two links look alike as text: "escape" leads out of the folder and "inner" stays in it.
    // Only following the links can tell linkOutside from linkInside.
    fs::create_symlink(folder / "outside", folder / "data" / "theme" / "escape");
    fs::create_symlink(folder / "data" / "theme" / "sub", folder / "data" / "theme" / "inner");
    // The base is data/theme, not data, so "../accounts/x/password" must be refused although it
    // stays within data. No blue.zip is created here: a path whose last part does not exist still
    // has to resolve.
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
                             // GoogleTest wants test names of letters, digits and underscores,
                             // unique within the suite, so a new case needs a name of that form.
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

// WithParamInterface adds only the parameter; the testing::Test part has to come from
// LoopbackTest. Deriving from TestWithParam as well would bring in a second testing::Test.
class AccountTest : public test::LoopbackTest, public testing::WithParamInterface<AccountCase> {};

TEST_P(AccountTest, AnswersPerAccount) {
    auto server = test::startLoopbackServer();
    test::addAccount(server->data(), "demo.example", "1001", "secret", R"({"status":"ok"})");
    HttpClient client = makeHttpClient(server->Certificates.CABundle);
    Result<HttpResponse> response =
        httpPost(client, server->Base + "/tolvane", "application/json", GetParam().body);
    // This holds for the 400, 403 and 413 cases too: an error status is still a response, and only
    // a request that got no answer fails here.
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->Status, GetParam().status);
    if (GetParam().status == 200) {
        EXPECT_EQ(response->Body, R"({"status":"ok"})");
    }
    // Word for word the same whichever of account and password is wrong.
    if (GetParam().status == 403) {
        EXPECT_EQ(response->Body, "unknown account or wrong password\n");
    }
}

// Each refusal differs from the good request in one respect. The oversized body has the right
// account and password, but its pad alone is 65536 bytes, so the 413 comes from size. An empty
// password is a wrong one (403), while a missing password member is a malformed request (400).
INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountTest,
    testing::Values(
        AccountCase{"known", R"({"domain":"demo.example","password":"secret","user":"1001"})", 200},
        AccountCase{"wrongPassword", R"({"domain":"demo.example","password":"x","user":"1001"})",
                    403},
        AccountCase{"passwordWithTheRightStart",
                    R"({"domain":"demo.example","password":"secret2","user":"1001"})", 403},
        AccountCase{"unknownUser", R"({"domain":"demo.example","password":"secret","user":"2"})",
                    403},
        AccountCase{"unknownUserWithoutPassword",
                    R"({"domain":"demo.example","password":"","user":"2"})", 403},
        AccountCase{"userLeavesFolder",
                    R"({"domain":"demo.example","password":"secret","user":".."})", 403},
        AccountCase{"bodyOverTheLimit",
                    R"({"domain":"demo.example","password":"secret","user":"1001","pad":")" +
                        std::string(64 * 1024, 'x') + R"("})",
                    413},
        AccountCase{"notJson", "domain=demo.example", 400},
        AccountCase{"missingMember", R"({"domain":"demo.example","user":"1001"})", 400}),
    [](const testing::TestParamInfo<AccountCase>& info) { return std::string(info.param.name); });

TEST(ProvisioningServer, ComparesSecretsWhole) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    // The last pair gives its length explicitly because a string_view made from the bare literal
    // would stop at the NUL: both sides would be "a" and compare equal.
    const Case cases[] = {{"secret", "secret", true},
                          {"", "", true},
                          {"secret", "secreT", false},
                          {"secret", "Secret", false},
                          {"secret", "secret2", false},
                          {"secret", "", false},
                          {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false}};
    for (const Case& c : cases) {
        // Both orders are tried because a comparison that runs only over the length of its first
        // argument would take "secret" and "secret2" as equal in one order and not in the other.
        EXPECT_EQ(server::sameSecret(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(server::sameSecret(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

// A server run for people keeps nothing of what it was sent: the passwords in request bodies
// are gone with the request.
TEST(ProvisioningServer, KeepsNoRequestsUnlessTold) {
    test::ProxyVariablesCleared proxies;
    test::ScratchFolder folder;
    test::TestCertificates certificates = test::makeTestCertificates(folder.path());
    test::addAccount(folder / "data", "demo.example", "1001", "secret", "{}");
    // Filled in by hand and passed to startServer, because the servers of startLoopbackServer do
    // record requests, as CompressionTest relies on. What is not set here keeps its default, and
    // that default is under test.
    server::ServerOptions options;
    options.DataFolder = folder / "data";
    options.CertFile = certificates.ServerCert;
    options.KeyFile = certificates.ServerKey;
    // Port 0 lets the system pick a free port; the URL below therefore asks the running server for
    // the real one.
    options.Port = 0;
    auto server = test::startServer(options);
    HttpClient client = makeHttpClient(certificates.CABundle.string());
    Result<HttpResponse> response = httpPost(
        client,
        "https://" + std::string(test::loopbackName) + ":" + std::to_string(server->port()) +
            "/tolvane",
        "application/json", R"({"domain":"demo.example","password":"secret","user":"1001"})");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->Status, 200);
    // The 200 above proves that a request arrived, so the empty list cannot come from nothing
    // having been sent.
    EXPECT_TRUE(server->requests().empty());
}

TEST(ProvisioningServer, ServesFilesButNothingOutsideTheirFolder) {
    test::ProxyVariablesCleared proxies;
    auto server = test::startLoopbackServer();
    test::addAccount(server->data(), "demo.example", "1001", "secret", "{}");
    test::writeFile(server->data() / "theme" / "blue.zip", "PK-archive");
    HttpClient client = makeHttpClient(server->Certificates.CABundle);

    Result<HttpResponse> theme = httpGet(client, server->Base + "/theme/blue.zip");
    // Fetching a real file first shows that the route works, so the 403 below is a refusal of the
    // path and not a broken setup.
    ASSERT_TRUE(theme) << theme.error().message;
    EXPECT_EQ(theme->Status, 200);
    EXPECT_EQ(theme->Body, "PK-archive");

    // The client removes plain "../" itself; encoded dots reach the server as "..".
    Result<HttpResponse> escape =
        httpGet(client, server->Base + "/theme/%2e%2e/accounts/demo.example/1001/password");
    ASSERT_TRUE(escape) << escape.error().message;
    // The path names the password file of the account added above. The answer is 403 and not 404:
    // it is refused for where it lies, not for being absent.
    EXPECT_EQ(escape->Status, 403);
}

TEST(ProvisioningServer, ForcedStatus) {
    test::ProxyVariablesCleared proxies;
    server::ServerOptions options;
    // blue.zip is not created in this test, so without the forced status the answer would be 404.
    options.ForceStatus = 503;
    auto server = test::startLoopbackServer(options);
    HttpClient client = makeHttpClient(server->Certificates.CABundle);
    Result<HttpResponse> response = httpGet(client, server->Base + "/theme/blue.zip");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->Status, 503);
}

// A request as raw as the wire: no decoding of the body, every header line kept, and no proxy
// whatever the environment says.
struct RawAnswer {
    // Stays 0 when the transfer fails, which no expected status equals.
    long Status = 0;
    std::vector<std::string> ContentEncodings;  // one entry per Content-Encoding header
    std::string Body;
};

// libcurl calls this once for each header line, the status line included, with data that is not
// NUL-terminated; hence the string is built from size * count. Returning any other number than
// that makes libcurl abort the transfer.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* target) {
    std::string line(data, size * count);
    static const std::string name = "content-encoding:";
    // The length test must come first: std::equal reads name.size() characters from the line, and
    // the blank line that ends the headers has only two.
    if (line.size() >= name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
            // Header names ignore case. Only the received character is lowered, so `name` must
            // stay in lower case; the cast is needed because std::tolower is undefined for
            // negative char values.
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        std::string value = line.substr(name.size());
        value.erase(0, value.find_first_not_of(" \t"));
        // From "Content-Encoding: gzip\r\n" the steps leave " gzip\r\n", "gzip\r\n" and then
        // "gzip". For a blank value find_last_not_of returns npos, npos + 1 wraps to 0, and the
        // whole string is erased.
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        static_cast<RawAnswer*>(target)->ContentEncodings.push_back(value);
    }
    return size * count;
}

// A body may arrive in several pieces and, when compressed, contain NUL bytes, so each piece is
// appended by its length.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<RawAnswer*>(target)->Body.append(data, size * count);
    return size * count;
}

// `postBody` null: a GET.
RawAnswer rawRequest(const test::LoopbackServer& server, const std::string& path,
                     const std::string& acceptEncoding, const char* postBody = nullptr) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    // An empty acceptEncoding sends no Accept-Encoding header at all, rather than an empty one;
    // the list then stays null, which libcurl takes as no extra headers.
    if (!acceptEncoding.empty()) {
        headers.reset(curl_slist_append(nullptr, ("Accept-Encoding: " + acceptEncoding).c_str()));
    }
    std::string url = server.Base + path;
    std::string ca = server.Certificates.CABundle.string();
    RawAnswer answer;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    // An empty string switches proxies off; leaving the option unset would let libcurl read the
    // proxy variables of the environment.
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    if (postBody != nullptr) {
        // This also turns the request into a POST. libcurl keeps the pointer without copying and
        // measures the body with strlen, so postBody must live until curl_easy_perform returns and
        // cannot contain a NUL.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, postBody);
    }
    CURLcode rc = curl_easy_perform(curl.get());
    // An HTTP error such as 404 still gives CURLE_OK; this branch is for failed connections and
    // transfers. ADD_FAILURE is used because the fatal ASSERT macros need a function that returns
    // void.
    if (rc != CURLE_OK) {
        ADD_FAILURE() << url << ": " << curl_easy_strerror(rc);
        return answer;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.Status);
    return answer;
}

// Exactly one gzip member: what a client that decodes once would see; nullopt when `packed` is
// not a gzip stream or holds anything after its end.
std::optional<std::string> gunzipOnce(const std::string& packed) {
    z_stream stream{};
    // Adding 16 to the window size makes zlib accept only the gzip wrapper, so a zlib or raw
    // deflate stream fails in inflate.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    int rc = Z_OK;
    // Each round yields up to 4096 bytes: 10000 bytes come as 4096, 4096 and 1808. The loop ends
    // with Z_STREAM_END, with a data error, or with Z_BUF_ERROR when the input runs out early, as
    // it does at once for empty input.
    while (rc == Z_OK) {
        char buffer[4096];
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    // Input left over means a second member or trailing bytes. A body compressed twice passes this
    // check, but the result is then still gzip data and differs from the expected text.
    bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) {
        return std::nullopt;
    }
    return out;
}

// CompressionTest writes this to nl.json and expects the same bytes back, so the table must come
// through unchanged, compressed or not.
const std::string languageTable = R"({"nl":{"Yes":"Ja","No":"Nee"}})";

struct CompressionCase {
    const char* name;
    bool gzipFlag;
    // 0 leaves the server's own status in place.
    int forceStatus;
    const char* path;
    const char* acceptEncoding;
    long status;
    std::string body;  // as the client sees it after decoding
    bool compressed;
};

void PrintTo(const CompressionCase& c, std::ostream* os) {
    *os << c.name;
}

class CompressionTest : public testing::TestWithParam<CompressionCase> {};

// cpp-httplib would compress text/* and bare application/json bodies on its own (gzip or br,
// whatever the client accepts), and again on top of ours: only --gzip may compress, once.
TEST_P(CompressionTest, CompressesExactlyWhenAskedAndOnce) {
    const CompressionCase& c = GetParam();
    server::ServerOptions options;
    options.Gzip = c.gzipFlag;
    options.ForceStatus = c.forceStatus;
    auto server = test::startLoopbackServer(options);
    test::writeFile(server->data() / "language" / "nl.json", languageTable);

    RawAnswer answer = rawRequest(*server, c.path, c.acceptEncoding);
    EXPECT_EQ(answer.Status, c.status);
    if (c.compressed) {
        // Comparing the whole list also catches a second Content-Encoding header. The assertion is
        // fatal, so the body is unpacked only when it is declared as gzip.
        ASSERT_EQ(answer.ContentEncodings, std::vector<std::string>{"gzip"});
        EXPECT_EQ(gunzipOnce(answer.Body), c.body);
    } else {
        EXPECT_EQ(answer.ContentEncodings, std::vector<std::string>{});
        EXPECT_EQ(answer.Body, c.body);
    }
    auto seen = server->Server->requests();
    // Fatal because seen[0] is read next; it also shows that one request was logged as one.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Compressed, c.compressed);
}

// Compression needs both the flag and gzip among the accepted encodings: "br, gzip" gives gzip
// although br comes first, while "br" alone or no header gives the plain body. Error answers
// follow the same rule as files.
INSTANTIATE_TEST_SUITE_P(
    Encodings, CompressionTest,
    testing::Values(CompressionCase{"plain404AcceptsGzip", false, 0, "/theme/none.zip", "gzip", 404,
                                    "no such file\n", false},
                    CompressionCase{"plain404AcceptsBrotli", false, 0, "/theme/none.zip", "br", 404,
                                    "no such file\n", false},
                    CompressionCase{"plainText200AcceptsBoth", false, 200, "/theme/none.zip",
                                    "gzip, br", 200, "forced status\n", false},
                    CompressionCase{"plainJson200AcceptsBoth", false, 0, "/language/nl.json",
                                    "gzip, br", 200, languageTable, false},
                    CompressionCase{"gzip404", true, 0, "/theme/none.zip", "gzip", 404,
                                    "no such file\n", true},
                    CompressionCase{"gzip404AcceptsBoth", true, 0, "/theme/none.zip", "br, gzip",
                                    404, "no such file\n", true},
                    CompressionCase{"gzip404AcceptsBrotliOnly", true, 0, "/theme/none.zip", "br",
                                    404, "no such file\n", false},
                    CompressionCase{"gzip404AcceptsNothing", true, 0, "/theme/none.zip", "", 404,
                                    "no such file\n", false},
                    CompressionCase{"gzipText200", true, 200, "/theme/none.zip", "gzip", 200,
                                    "forced status\n", true},
                    CompressionCase{"gzipJson200", true, 0, "/language/nl.json", "gzip", 200,
                                    languageTable, true}),
    [](const testing::TestParamInfo<CompressionCase>& info) {
        return std::string(info.param.name);
    });

TEST(ProvisioningServer, EmptyFileNameIsAMissingFile) {
    auto server = test::startLoopbackServer();
    // Makes the theme folder exist, so "/theme/" names a real folder and must still answer 404,
    // neither a listing nor the 403 of a path that leaves the folder.
    test::writeFile(server->data() / "theme" / "blue.zip", "PK-archive");
    for (const char* path : {"/theme/", "/language/"}) {
        SCOPED_TRACE(path);
        RawAnswer answer = rawRequest(*server, path, "");
        EXPECT_EQ(answer.Status, 404);
        EXPECT_EQ(answer.Body, "no such file\n");
    }
}

// A second server on a taken port is refused, instead of sharing the port's connections with the
// first one (and its certificate) by the luck of the kernel's draw.
TEST(ProvisioningServer, RefusesAPortThatIsTaken) {
    // Must stay alive to the end of the test, since it is what holds the port.
    auto first = test::startLoopbackServer();
    server::ServerOptions options;
    options.DataFolder = first->data();
    options.CertFile = first->Certificates.ServerCert;
    options.KeyFile = first->Certificates.ServerKey;
    options.Port = first->port();
    // The second server gets valid data and certificates from the first, so the taken port is the
    // only reason left for start to fail.
    auto second = server::ProvisioningServer::start(options);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message,
              "could not listen on 127.0.0.1:" + std::to_string(first->port()));
}

struct PasswordFileCase {
    const char* name;
    std::string file;        // the password file, byte for byte
    // Carries its own quotes, because the test pastes it into the body as it is. The \n in
    // R"("secret\n")" is a JSON escape that becomes a line feed only when the server parses it.
    const char* postedJson;  // the password as a JSON string
    long status;
};

void PrintTo(const PasswordFileCase& c, std::ostream* os) {
    *os << c.name;
}

class PasswordFileTest : public testing::TestWithParam<PasswordFileCase> {};

// One trailing line break, LF or CR LF, is not part of the password; anything more is.
TEST_P(PasswordFileTest, IgnoresOneTrailingLineBreak) {
    const PasswordFileCase& c = GetParam();
    auto server = test::startLoopbackServer();
    test::addAccount(server->data(), "demo.example", "1001", "unused", R"({"status":"ok"})");
    // Has to follow addAccount, whose password "unused" it replaces with the exact bytes of the
    // case.
    test::writeFile(server->data() / "accounts" / "demo.example" / "1001" / "password", c.file);
    std::string body =
        std::string(R"({"domain":"demo.example","user":"1001","password":)") + c.postedJson + "}";
    RawAnswer answer = rawRequest(*server, "/tolvane", "", body.c_str());
    EXPECT_EQ(answer.Status, c.status) << answer.Body;
}

// The paired cases pin the password from both sides: for the file "secret\n\n" it is "secret\n",
// so posting that gives 200 and posting "secret" gives 403. From "secret\r\r\n" only the CR LF
// goes, and a file holding just "\n" means an empty password.
INSTANTIATE_TEST_SUITE_P(
    LineBreaks, PasswordFileTest,
    testing::Values(
        PasswordFileCase{"noLineBreak", "secret", R"("secret")", 200},
        PasswordFileCase{"lineFeed", "secret\n", R"("secret")", 200},
        PasswordFileCase{"carriageReturnLineFeed", "secret\r\n", R"("secret")", 200},
        PasswordFileCase{"secondLineFeedBelongsToIt", "secret\n\n", R"("secret\n")", 200},
        PasswordFileCase{"twoLineFeedsAreNotIgnored", "secret\n\n", R"("secret")", 403},
        PasswordFileCase{"secondCrLfBelongsToIt", "secret\r\n\r\n", R"("secret\r\n")", 200},
        PasswordFileCase{"twoCrLfsAreNotIgnored", "secret\r\n\r\n", R"("secret")", 403},
        PasswordFileCase{"loneCarriageReturnBelongsToIt", "secret\r", R"("secret\r")", 200},
        PasswordFileCase{"loneCarriageReturnIsNotIgnored", "secret\r", R"("secret")", 403},
        PasswordFileCase{"carriageReturnBeforeCrLf", "secret\r\r\n", R"("secret\r")", 200},
        PasswordFileCase{"lineBreakAlone", "\n", R"("")", 200}),
    [](const testing::TestParamInfo<PasswordFileCase>& info) {
        return std::string(info.param.name);
    });

// The executable refuses a numeric flag unless its whole value is a decimal number in range.
TEST(ProvisioningServerProgram, RefusesBadNumbers) {
    test::ScratchFolder folder;
    struct Flag {
        const char* name;
        std::vector<std::string> outOfRange;
    };
    // Values just past each range, plus some that a narrow integer would mangle: 4294967296 is
    // 2^32 and wraps to 0 in 32 bits, 2147483648 is 2^31 and does not fit a signed 32-bit int.
    const std::vector<Flag> flags = {
        {"--port", {"65536", "4294967296"}},
        {"--status", {"0", "99", "600"}},
        {"--redirects", {"101"}},
        {"--redirect-status", {"200", "299", "400"}},
        {"--delay-ms", {"3600001", "2147483648"}},
    };
    // Many of these get through lenient parsers: strtol skips the space in " 1", takes "+1", and
    // reads "12abc" as 12. The last one is too large even for 64 bits.
    const std::vector<std::string> malformed = {
        "abc", "",   "12abc", "abc12", "-1",  "+1",
        " 1",  "1 ", "1.5",   "0x10",  "1e3", "99999999999999999999999999"};
    for (const Flag& flag : flags) {
        std::vector<std::string> values = malformed;
        values.insert(values.end(), flag.outOfRange.begin(), flag.outOfRange.end());
        for (const std::string& value : values) {
            SCOPED_TRACE(std::string(flag.name) + " \"" + value + "\"");
            test::ProcessOutcome outcome =
                test::runProcess(TOLVANE_SERVER_BINARY,
                                 {"--data", folder.path().string(), "--cert", "c.pem", "--key",
                                  "k.pem", flag.name, value},
                                 folder.path());
            // Status 2 marks a refused flag, against 1 for the certificate in the next test. No
            // c.pem is created, so getting 2 here also shows that flags are checked before the
            // certificate is loaded.
            EXPECT_EQ(outcome.exitStatus, 2);
            EXPECT_NE(outcome.standardError.find(flag.name), std::string::npos)
                << outcome.standardError;
            EXPECT_NE(outcome.standardError.find("\"" + value + "\""), std::string::npos)
                << outcome.standardError;
            EXPECT_EQ(outcome.standardOutput, "");
        }
    }
}

// Good values, the edges of each range among them, get past the flags: the missing certificate
// is the next thing the program stops at.
TEST(ProvisioningServerProgram, AcceptsNumbersInRange) {
    test::ScratchFolder folder;
    // The first two rows hold the lower and upper edges. "08443" must be read as decimal in spite
    // of its leading zero; as octal it would be invalid, since 8 is no octal digit.
    const std::vector<std::vector<std::string>> settings = {
        {"--port", "0", "--status", "100", "--redirects", "0", "--redirect-status", "300",
         "--delay-ms", "0"},
        {"--port", "65535", "--status", "599", "--redirects", "100", "--redirect-status", "399",
         "--delay-ms", "3600000"},
        {"--port", "08443", "--status", "503", "--redirects", "3", "--redirect-status", "307"},
    };
    for (const std::vector<std::string>& numbers : settings) {
        std::vector<std::string> arguments = {"--data", folder.path().string(),
                                              "--cert", (folder / "missing.pem").string(),
                                              "--key",  (folder / "missing-key.pem").string()};
        arguments.insert(arguments.end(), numbers.begin(), numbers.end());
        SCOPED_TRACE(testing::PrintToString(numbers));
        test::ProcessOutcome outcome =
            test::runProcess(TOLVANE_SERVER_BINARY, arguments, folder.path());
        EXPECT_EQ(outcome.exitStatus, 1) << outcome.standardError;
        EXPECT_NE(outcome.standardError.find("could not load the certificate"), std::string::npos)
            << outcome.standardError;
    }
}

}  // namespace
}  // namespace tolvane
