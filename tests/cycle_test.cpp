// The provisioning cycle against the reference server on loopback: which versions count as new,
// what is recorded, the order of the requests, and what a failure leaves behind.
#include "cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "capture.h"
#include "exchange/limits.h"
#include "exchange/request.h"
#include "loopback_server.h"
#include "output.h"
#include "proxy_environment.h"
#include "report.h"
#include "runtolvane.h"
#include "scratch.h"
#include "softphone.h"
#include "stalling_server.h"
#include "zip_builder.h"

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The one account of these tests: serve() registers it on the server and credentials() sends it,
// so the two agree. Without a call to serve() the server does not know it and answers 403.
const std::string domain = "d.example";
const std::string user = "1001";
const std::string password = "s3cret-Pa55";

std::string answerJson(const std::string& themeVersion, const std::string& languageVersion) {
    std::string json = R"({"status":"success","message":"ok","theme":{"version":)";
    // The versions are escaped and not pasted in, because the comparison test passes tabs and line
    // breaks, which JSON does not allow unescaped within a string.
    appendJsonString(json, themeVersion);
    json += R"(,"file":"t.zip"},"language":{"version":)";
    appendJsonString(json, languageVersion);
    // BrowserURL is read back from Config.sqlite by the first Apply test, so the two change
    // together.
    json += R"(,"file":"l.json"},"codecs":{"1":"opus"},"settings":{"BrowserURL":"https://b/"},)"
            R"("phonebook":{"7":{"Name":"Ann"}},"blf":[]})";
    return json;
}

// Both versions are empty by default, so a version in the answer that is not blank counts as new
// and its package is fetched.
Config credentials(std::string themeVersion = "", std::string languageVersion = "") {
    return Config{domain, user, password, "", std::move(themeVersion), std::move(languageVersion)};
}

// "METHOD /path" of every request the server saw, in order.
std::vector<std::string> requestLines(const LoopbackServer& server) {
    std::vector<std::string> lines;
    for (const auto& request : server.Server->requests()) {
        lines.push_back(request.Method + " " + request.Path);
    }
    return lines;
}

// A loopback port that was free a moment ago: nobody listens there.
int unusedPort() {
    // The temporary server is destroyed at the end of this statement, after its port was read, so
    // only the number outlives it.
    return StallingServer({}).port();
}

// GoogleTest builds a new fixture for each test, so servers, folders and recorded requests are not
// shared between tests. The members are initialised in the order they are declared, and that order
// matters: the client needs the server's CA bundle, the site needs the port, the client and the
// folder, and the address needs the site.
class Cycle : public LoopbackTest {
protected:
    std::unique_ptr<LoopbackServer> server = startLoopbackServer();
    HttpClient client = makeHttpClient(server->Certificates.CABundle.string());
    ScratchFolder programFolder;
    Site site{loopbackName + ":" + std::to_string(server->port()), client, programFolder.path()};
    std::string address = "https://" + site.Host + "/tolvane";

    // Puts in place what a successful cycle needs: the softphone's files and the two packages that
    // answerJson names. It adds no account, so a test that wants an answer calls serve() itself. A
    // failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(createSoftphoneFolder(programFolder.path()));
        writeZip(server->data() / "theme" / "t.zip",
                 {ZipEntry{.Name = "theme.qss", .Data = "*{}"}});
        writeFile(server->data() / "language" / "l.json", "{}");
    }
    // Called again within one test to change the answer; the comparison test relies on the newest
    // answer being the one that is sent.
    void serve(const std::string& answer) {
        addAccount(server->data(), domain, user, password, answer);
    }
};

TEST_F(Cycle, VersionsCompareTrimmedAndAreRecordedAsReceived) {
    struct Case {
        std::string stored;
        std::string received;
        // True when the two strings differ once white space at both ends is gone. Case, inner
        // blanks and added characters count as differences, and so does an empty version against
        // one that is not blank, in either direction.
        bool fetched;
    };
    const Case cases[] = {
        {"2.0", "2.0", false},
        {"2.0", " 2.0 ", false},
        {"2.0", "\t2.0\r\n", false},
        // No-break space, ideographic space and line separator are Unicode white space too.
        {"2.0", "\u00a02.0\u3000\u2028", false},
        {" 1.0\u2003", "1.0", false},
        {"", "", false},
        {"", " ", false},
        {"2.0", "", true},
        {"", "1.0", true},
        {"2.0", "2.1", true},
        {"2.0", "2.0.", true},
        {"v2.0", "V2.0", true},
        {"2 .0", "2.0", true},
        // Zero-width space and the byte order mark are not white space.
        {"2.0", "\u200b2.0", true},
        {"2.0", "\ufeff2.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stored \"" + c.stored + "\", received \"" + c.received + "\"");
        // Theme and language get the same pair of strings, so each row checks both comparisons at
        // once.
        serve(answerJson(c.received, c.received));
        // The server keeps the requests of all earlier rows; this count lets the test cut them off
        // and look at the current row alone.
        std::size_t before = server->Server->requests().size();
        Config config = credentials(c.stored, c.stored);

        Result<ResponseData> answer;
        auto out = stdoutLinesOf([&] { answer = sendProvisioningRequest(site, config); });
        ASSERT_TRUE(answer) << answer.error().message;

        std::vector<std::string> requests = requestLines(*server);
        // The cast is there because iterators are moved by a signed distance, while size() is
        // unsigned.
        requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
        // The request for the answer comes first in each row, and the packages follow with the
        // theme ahead of the language.
        std::vector<std::string> expected{"POST /tolvane"};
        if (c.fetched) {
            expected.push_back("GET /theme/t.zip");
            expected.push_back("GET /language/l.json");
        }
        EXPECT_EQ(requests, expected);
        const std::string& recorded = c.fetched ? c.received : c.stored;
        EXPECT_EQ(config.ThemeVersion, recorded);
        EXPECT_EQ(config.LanguageVersion, recorded);
        // A row that fetches must print this line exactly once.
        EXPECT_EQ(c.fetched,
                  std::ranges::count(out, "A new version of the Theme is available!") == 1);
        // These lines show the versions from before the cycle, so they carry the stored string
        // even in a row that records another one.
        EXPECT_TRUE(inOrder(
            out, {"Current Theme Version: " + c.stored, "Current Language Version: " + c.stored}));
    }
}

TEST_F(Cycle, FailedThemeUpdateIsShownRecordedAndTheLanguageStillRuns) {
    serve(answerJson("3.0", "4.0"));
    // SetUp has put the archive there; taking it away turns its download into a 404 while the
    // answer still names it.
    fs::remove(server->data() / "theme" / "t.zip");
    Config config = credentials("2.0", "2.0");

    // An assertion that fails inside the lambda leaves only the lambda, not the test, so the
    // checks below run in either case.
    auto out = stdoutLinesOf([&] { ASSERT_TRUE(sendProvisioningRequest(site, config)); });

    EXPECT_TRUE(inOrder(
        out, {"Different Theme Version received: 3.0", "A new version of the Theme is available!",
              "Error updating theme: failed to download theme zip, received non-200 status: 404",
              "Current Language Version: 2.0", "Different Language Version received: 4.0"}));
    // The new version is recorded although the download failed, so the next comparison with the
    // same answer finds nothing to fetch.
    EXPECT_EQ(config.ThemeVersion, "3.0");
    EXPECT_EQ(config.LanguageVersion, "4.0");
    // The request for the language table after the failed theme request shows that the first
    // failure did not end the cycle.
    EXPECT_EQ(requestLines(*server), (std::vector<std::string>{"POST /tolvane", "GET /theme/t.zip",
                                                               "GET /language/l.json"}));
}

TEST_F(Cycle, FailuresBeforeTheAnswerIsUsedWriteNothing) {
    ScratchFolder pki;
    TestCertificates stallCertificates = makeTestCertificates(pki.path());
    // Headers, then part of the body, then silence.
    StallingServer stalling({.CertFile = stallCertificates.ServerCert,
                             .KeyFile = stallCertificates.ServerKey,
                             .Head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
                             .Drip = R"({"st)",
                             .DripInterval = 1ms});
    HttpClient stallClient = makeHttpClient(stallCertificates.CABundle.string());
    // The expected error of the stalling case quotes this limit as 300 ms, so both have to change
    // together. The server sends its headers at once, so the limit strikes while the body is being
    // read.
    stallClient.IdleTimeout = 300ms;
    Site stallSite{loopbackName + ":" + std::to_string(stalling.port()), stallClient,
                   programFolder.path()};

    int closedPort = unusedPort();
    // The fixture's client will do here: the connection fails before a certificate is looked at.
    Site closedSite{loopbackName + ":" + std::to_string(closedPort), client, programFolder.path()};

    // Hostile answers: a redirect that leaves https, and a gzip bomb (4 MiB of blanks in a few KB
    // on the wire) against a limit lowered to 1 MiB so that the test stays cheap.
    auto plain = startLoopbackServer({}, {}, false);
    server::ServerOptions redirecting;
    // One hop is what puts /hop/1/ into the address that the expected error names.
    redirecting.Redirects = 1;
    redirecting.RedirectStatus = 302;
    // The target is a second server without TLS. It records its requests, so the end of the test
    // can tell whether the redirect was followed.
    redirecting.RedirectBase = plain->Base;
    auto redirector = startLoopbackServer(redirecting);
    // Each server is started with certificates of its own, so a client has to be made with the
    // bundle of the server it will talk to.
    HttpClient redirectClient = makeHttpClient(redirector->Certificates.CABundle.string());
    Site redirectSite{loopbackName + ":" + std::to_string(redirector->port()), redirectClient,
                      programFolder.path()};
    server::ServerOptions gzipping;
    gzipping.Gzip = true;
    auto bomber = startLoopbackServer(gzipping);
    // The blanks stand between the value and the closing brace, where JSON allows them, so the
    // answer is well formed and its size is the one reason to refuse it.
    addAccount(bomber->data(), domain, user, password,
               R"({"status":"ok")" + std::string(4 * MiB, ' ') + "}");
    HttpClient bombClient = makeHttpClient(bomber->Certificates.CABundle.string());
    bombClient.Limits.AnswerBytes = 1 * MiB;
    Site bombSite{loopbackName + ":" + std::to_string(bomber->port()), bombClient,
                  programFolder.path()};
    // An answer that cannot be read is shown on standard output, but only its first 64 KiB.
    const std::string longBody = std::string(64 * KiB - 1, 'x') + "\u00e9" + std::string(999, 'y');

    // One way for the cycle to fail before its answer is used, with the server state that brings
    // it about and the error and output it must leave.
    struct Case {
        std::string name;
        std::string answer;  // empty: no account on the server
        // A pointer, so that the loop can tell by address whether a case uses the fixture's own
        // server.
        const Site* where;
        // Compared as a prefix, because some messages go on with details from the JSON parser or
        // the system that the test does not fix.
        std::string error;
        std::vector<std::string> output;  // in this order
    };
    const std::string stallAddress = "https://" + stallSite.Host + "/tolvane";
    const std::string closedAddress = "https://" + closedSite.Host + "/tolvane";
    const std::string bombAddress = "https://" + bombSite.Host + "/tolvane";
    // In the last row the body has 65,535 + 2 + 999 = 66,536 bytes. The limit of 65,536 would fall
    // between the two bytes of the é, so the output stops one byte earlier, at 65,535, and reports
    // the other 2 + 999 = 1001 bytes as not shown.
    const Case cases[] = {
        {"unknown account",
         "",
         &site,
         "received non-200 response: 403",
         {"Generating provisioning request", "Requested provisioning from " + address}},
        {"undecodable answer",
         R"({"status": "ok", "codecs": [)",
         &site,
         "failed to unmarshal response body: ",
         {"Requested provisioning from " + address, R"(Body: {"status": "ok", "codecs": [)"}},
        {"wrong kind",
         R"({"settings":{"ShowNotes":"1"}})",
         &site,
         "failed to unmarshal response body: ",
         {R"(Body: {"settings":{"ShowNotes":"1"}})"}},
        {"server unreachable",
         "",
         &closedSite,
         "failed to send POST request: Post \"" + closedAddress + "\": ",
         {"Generating provisioning request"}},
        {"answer stalls",
         "",
         &stallSite,
         "failed to read response body: Post \"" + stallAddress + "\": no data received for 300 ms",
         {"Requested provisioning from " + stallAddress}},
        {"redirect to plain http",
         "",
         &redirectSite,
         "failed to send POST request: Post \"" + plain->Base +
             "/hop/1/tolvane\": refusing a redirect to an address without https",
         {"Generating provisioning request"}},
        {"gzip bomb",
         "",
         &bombSite,
         "failed to read response body: Post \"" + bombAddress +
             "\": the answer is larger than its limit of 1 MiB",
         {"Requested provisioning from " + bombAddress}},
        // Cut before the two bytes of the é, which would be torn apart at 64 KiB.
        {"long undecodable answer",
         longBody,
         &site,
         "failed to unmarshal response body: ",
         {"Body: " + std::string(64 * KiB - 1, 'x') + " [1001 more bytes not shown]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One server serves all the cases, so the account of the case before has to go; otherwise
        // a case with an empty answer would still get the old one.
        fs::remove_all(server->data() / "accounts");
        if (!c.answer.empty()) {
            serve(c.answer);
        }
        // Taken anew for each case, so that a changed file is reported under the case that changed
        // it.
        auto filesBefore = fileContents(programFolder.path());
        Config config = credentials("2.0", "2.0");

        Result<ResponseData> answer;
        auto out = stdoutLinesOf([&] { answer = sendProvisioningRequest(*c.where, config); });

        ASSERT_FALSE(answer);
        EXPECT_THAT(answer.error().message, ::testing::StartsWith(c.error));
        EXPECT_TRUE(inOrder(out, c.output));
        // Compares the contents of the program folder, so a file that was added, removed or
        // altered by a failed cycle shows up here.
        EXPECT_EQ(fileContents(programFolder.path()), filesBefore);
        EXPECT_EQ(config.ThemeVersion, "2.0");
        EXPECT_EQ(config.LanguageVersion, "2.0");
        // This line belongs to the comparison of versions, so its absence shows that the cycle
        // ended before it used the answer.
        EXPECT_THAT(out, Not(Contains(HasSubstr("Current Theme Version"))));
        // The other cases talk to servers of their own. Here the last request must be the POST
        // itself: a GET after it would mean that a package was fetched on the strength of a
        // refused answer.
        if (c.where == &site) {
            EXPECT_EQ(requestLines(*server).back(), "POST /tolvane");
        }
    }
    // The refusal has to come before anything is sent: a request without TLS that reached this
    // server would already have exposed what it carries.
    EXPECT_TRUE(plain->Server->requests().empty());
    // An assertion and not an expectation, because the next line reads element 0.
    ASSERT_EQ(bomber->Server->requests().size(), 1u);
    // Shows that the answer travelled compressed. The few KB on the wire are far below the limit
    // of 1 MiB, so it must have been the unpacked size that was measured.
    EXPECT_TRUE(bomber->Server->requests()[0].Compressed);
}

TEST_F(Cycle, ApplyConfigChangesStoresTheGivenValuesAndThenTheAnswersVersions) {
    // The blanks around the 7 are deliberate: the printed line shows them as received, and the
    // configuration file read back below has lost them.
    serve(answerJson("1.0", " 7 "));
    const fs::path file = programFolder / "zel_tolvane.config";
    const std::string saved = "Successfully saved configuration to: " + file.string();

    Status applied;
    auto out = stdoutLinesOf([&] { applied = applyConfigChanges(site, credentials()); });

    ASSERT_TRUE(applied) << applied.error().message;
    // The saved line is expected twice. The first save comes before the request, so the given
    // values are on disk whatever the server does; the second one adds the versions from the
    // answer.
    EXPECT_TRUE(inOrder(
        out,
        {saved, "Generating provisioning request", "Establishing connection to Tolvane database",
         "Different Theme Version received: 1.0", "Different Language Version received:  7 ",
         "Response received: Status: success, Message: ok", saved}));
    Result<Config> stored = loadConfigFromPath(file);
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->Domain, domain);
    EXPECT_EQ(stored->SipPassword, password);
    EXPECT_EQ(stored->ThemeVersion, "1.0");
    // The file keeps no blanks at the ends of a value; the comparison ignores them anyway.
    EXPECT_EQ(stored->LanguageVersion, "7");
    // Shows that the answer reached the softphone's database and that Apply did more than store
    // its own configuration.
    EXPECT_EQ(rowsOf(programFolder / "Config.sqlite",
                     "SELECT Val FROM Settings WHERE Name = 'BrowserURL'"),
              (Rows{{"https://b/"}}));
    // Standard output may be seen by others or kept, so no line of it may contain the SIP
    // password.
    EXPECT_THAT(out, Not(Contains(HasSubstr(password))));
}

// An Apply whose writers could not write everything is no success: the error names each part that
// was not written and why, the debug log has it too, and only a version whose package was applied
// or is itself broken is stored. A language this softphone has no column for is printed but is
// no failure: every translation it can hold was written.
TEST_F(Cycle, ApplyConfigChangesFailsWhenAWriterFailed) {
    // A fresh softphone folder for each case.
    std::optional<ScratchFolder> folder;
    // Looks the folder up at the moment of the call. The cases are built once, while folder is
    // still empty, and their arrange functions use this later to reach the folder of the case that
    // is running; none of them may be called before folder.emplace().
    auto program = [&] { return folder->path(); };
    struct Case {
        std::string name;
        // Breaks one thing after the loop has set up a working state, so a case needs to describe
        // just its own fault.
        std::function<void()> arrange;
        std::vector<std::string> notWritten;  // each a prefix of one part of the error, in order;
                                              // none: the Apply succeeds
        std::string themeStored;
        // Empty where the trouble lay on this computer, because the version is then not recorded
        // and the next Apply tries again.
        std::string languageStored;
    };
    // Declared outside the cases so that the lock outlives the arrange function that takes it and
    // is still held while Apply runs.
    std::optional<HeldLock> lock;
    const Case cases[] = {
        {"Config.sqlite locked past the busy time-out",
         [&] { lock.emplace(program() / "Config.sqlite", HeldLock::Kind::Write); },
         {"Config.sqlite (the settings, codecs and BLF keys): database is locked"},
         "3.0",
         "4.0"},
        {"Config.sqlite missing, so made empty",
         [&] { fs::remove(program() / "Config.sqlite"); },
         {"Config.sqlite (the settings, codecs and BLF keys): "},
         "3.0",
         "4.0"},
        {"address book not a database",
         [&] { writeFile(program() / "AddressBook.sqlite", std::string(4096, 'x')); },
         {"AddressBook.sqlite (the address book): "},
         "3.0",
         "4.0"},
        // Ours: the next Apply fetches it again.
        {"theme folder cannot be made",
         [&] { writeFile(program() / "theme", "a file where the folder goes"); },
         {"the theme: failed to create theme directory: "},
         "",
         "4.0"},
        // The package's: stored, so that it is not fetched at every start.
        {"theme refused by the server",
         [&] { fs::remove(server->data() / "theme" / "t.zip"); },
         {"the theme: failed to download theme zip, received non-200 status: 404"},
         "3.0",
         "4.0"},
        {"theme archive broken",
         [&] { writeFile(server->data() / "theme" / "t.zip", "no archive"); },
         {"the theme: failed to unzip theme: failed to open zip file: "},
         "3.0",
         "4.0"},
        {"language database cannot be opened",
         [&] {
             // A folder in the place of the database makes opening it fail, whereas a file that is
             // merely missing could be created anew.
             fs::remove(program() / "Language.sqlite");
             fs::create_directory(program() / "Language.sqlite");
         },
         {"Language.sqlite (the translation table): "},
         "3.0",
         ""},
        {"language table refused by the server",
         [&] { fs::remove(server->data() / "language" / "l.json"); },
         {"Language.sqlite (the translation table): the translation table was refused: status "
          "404"},
         "3.0",
         "4.0"},
        {"a language the softphone has no column for",
         [&] {
             // Dutch stands beside the unknown Klingon to show that one unknown language does not
             // keep the others from being written.
             writeFile(server->data() / "language" / "l.json",
                       R"({"Klingon":{"Call":"Qagh"},"Dutch":{"Call":"Bellen"}})");
         },
         {},
         "3.0",
         "4.0"},
    };
    serve(answerJson("3.0", "4.0"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder logFolder;
        // The debug log is read from logFolder further down, so the log has to be written to the
        // working directory. Declared after logFolder and therefore destroyed first, so the
        // process has left the folder before it is removed.
        WorkingDirectory cwd(logFolder.path());
        debugLogging = true;
        // Destroys the folder of the case before and makes a new one, so no damage is carried
        // over.
        folder.emplace();
        ASSERT_TRUE(createSoftphoneFolder(program()));
        // The fixture's site points to the fixture's folder; this one keeps host and client but
        // uses the folder of the current case.
        Site here{site.Host, client, program()};
        // Written again for each case, because some of them delete or spoil the packages on the
        // server, which all cases share.
        writeZip(server->data() / "theme" / "t.zip",
                 {ZipEntry{.Name = "theme.qss", .Data = "*{}"}});
        writeFile(server->data() / "language" / "l.json", "{}");
        // Has to come after the set-up above, which would otherwise repair what the case has just
        // broken.
        c.arrange();

        Status applied;
        auto out = stdoutLinesOf([&] { applied = applyConfigChanges(here, credentials()); });
        // Released as soon as Apply has returned, before the next case replaces the folder with
        // the locked database in it.
        lock.reset();
        // The flag is global, so it is put back for the code that runs after this case.
        debugLogging = false;

        Result<Config> stored = loadConfigFromPath(program() / "zel_tolvane.config");
        ASSERT_TRUE(stored) << stored.error().message;
        EXPECT_EQ(stored->ThemeVersion, c.themeStored);
        EXPECT_EQ(stored->LanguageVersion, c.languageStored);
        // A case with nothing to report must succeed. It leaves the loop body here, so the code
        // below can count on at least one expected part.
        if (c.notWritten.empty()) {
            ASSERT_TRUE(applied) << applied.error().message;
            EXPECT_THAT(out, Contains("Error updating language config: no such column: Klingon"));
            EXPECT_EQ(rowsOf(program() / "Language.sqlite",
                             "SELECT Dutch FROM Translate_Config WHERE Term = 'Call'"),
                      (Rows{{"Bellen"}}));
            continue;
        }
        ASSERT_FALSE(applied) << "reported as a success";
        EXPECT_THAT(applied.error().message, ::testing::StartsWith("not written: "));
        // The message has the form "not written: A; B". The loop takes one part at a time off the
        // front: it checks the prefix, then cuts behind the next "; ". After the last expected
        // part the rest must be empty.
        std::string rest = applied.error().message.substr(std::string("not written: ").size());
        for (const std::string& part : c.notWritten) {
            EXPECT_THAT(rest, ::testing::StartsWith(part));
            // A reason that itself contained "; " would be cut in two, and its tail would be
            // counted as one more part.
            std::size_t next = rest.find("; ");
            rest = next == std::string::npos ? "" : rest.substr(next + 2);
        }
        EXPECT_EQ(rest, "") << "more was reported than failed";
        // The server's answer was fine and is reported as such; the failure lies in the writing
        // alone and is told by the returned error.
        EXPECT_THAT(out, Contains("Response received: Status: success, Message: ok"));
        const std::string log = readFile(logFolder / "zel-tolvane.log");
        EXPECT_THAT(log, HasSubstr("Not written: " + c.notWritten.front()));
    }
}

// No account is registered, so the request gets a 403 after the first save has already been made.
TEST_F(Cycle, ApplyConfigChangesKeepsTheGivenValuesWhenTheRequestFails) {
    const fs::path file = programFolder / "zel_tolvane.config";
    Status applied;
    auto out =
        stdoutLinesOf([&] { applied = applyConfigChanges(site, credentials("2.0", "3.0")); });

    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "received non-200 response: 403");
    // Nothing may be printed after this line, so a second "Successfully saved" would fail the
    // test.
    EXPECT_EQ(out.back(), "Error in POST request: received non-200 response: 403");
    Result<Config> stored = loadConfigFromPath(file);
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->SipUsername, user);
    EXPECT_EQ(stored->SipPassword, password);
    // The versions are the given ones, because there was no answer to take others from.
    EXPECT_EQ(stored->ThemeVersion, "2.0");
    EXPECT_EQ(stored->LanguageVersion, "3.0");
}

TEST_F(Cycle, ApplyConfigChangesRunsTheCycleEvenWhenTheFirstSaveFails) {
    serve(answerJson("1.0", "1.0"));
    Config config = credentials();
    // Carries an error where the folder would be, so saving and each database writer fail for the
    // same reason while the network part of the cycle still works.
    Site noFolder{site.Host, client, std::unexpected(makeError("no executable path"))};

    Status applied;
    auto out = stdoutLinesOf([&] { applied = applyConfigChanges(noFolder, config); });

    ASSERT_FALSE(applied);
    // Two failures in one message: the save error comes first and the parts that were not written
    // follow, separated by "; ". Neither hides the other.
    EXPECT_EQ(applied.error().message,
              "failed to get executable path: no executable path; not written: Config.sqlite (the "
              "settings, codecs and BLF keys): no executable path; AddressBook.sqlite (the address "
              "book): no executable path; Language.sqlite (the translation table): no executable "
              "path");
    EXPECT_TRUE(inOrder(out, {"Error saving config before provisioning: failed to get executable "
                              "path: no executable path",
                              "Generating provisioning request",
                              "Error: could not find the path where which this application is "
                              "located",
                              "Response received: Status: success, Message: ok"}));
    // The request went out although the save before it had failed.
    EXPECT_EQ(requestLines(*server).front(), "POST /tolvane");
}

}  // namespace

// A server that takes the request and then never says a word must not keep the softphone from
// starting: the idle limit ends the request, nothing is written, and the softphone starts.
TEST_F(Cycle, RunModeStartsTheSoftphoneWhenTheServerNeverAnswers) {
    ScratchFolder pki;
    TestCertificates silentCertificates = makeTestCertificates(pki.path());
    // With no Head or Drip given the server sends nothing after the connection is made, unlike the
    // one in the failure test, which stops in the middle of the body.
    StallingServer silent(
        {.CertFile = silentCertificates.ServerCert, .KeyFile = silentCertificates.ServerKey});
    HttpClient silentClient = makeHttpClient(silentCertificates.CABundle.string());
    silentClient.IdleTimeout = 300ms;
    Site silentSite{loopbackName + ":" + std::to_string(silent.port()), silentClient,
                    programFolder.path()};
    // Copied before the snapshot below, so that the program itself does not count as a change.
    fs::copy_file(TOLVANE_FAKE_SOFTPHONE, programFolder.path() / "Tolvane.exe");
    auto filesBefore = fileContents(programFolder.path());

    auto out = stdoutLinesOf([&] { runTolvane(silentSite, credentials()); });

    // The message says that sending failed and not that reading the body failed, because not even
    // the headers arrived before the limit.
    EXPECT_THAT(out,
                Contains("Error in POST request: failed to send POST request: Post \"https://" +
                         silentSite.Host + "/tolvane\": no data received for 300 ms"));
    // Exactly one connection: a retry would make the user wait for the idle limit once more before
    // the softphone starts.
    EXPECT_EQ(silent.connections(), 1);
    const fs::path record = programFolder.path() / "softphone-record.txt";
    EXPECT_TRUE(fs::exists(record)) << "the softphone was not started";
    auto filesAfter = fileContents(programFolder.path());
    // The record is the one new file that is allowed, so it is taken out before the two snapshots
    // are compared.
    filesAfter.erase("softphone-record.txt");
    EXPECT_EQ(filesAfter, filesBefore);
}
