// Run mode end to end: `zel-tolvane run` from process start until its softphone (a stand-in that
// exits at once) has run, against the reference server on loopback, for an answer of 1,000
// contacts and 200 BLF keys whose theme and language versions are those already applied. The
// baseline does the same work with standard tools: the curl command posting the same body, the
// sqlite3 command running the same statements with the same connection settings and the same
// transactions, and the same softphone. The lines above the figure show where the time goes.
//
// The applet's provisioning host and CA bundle are build settings: this benchmark runs only in a
// build made for a loopback server, with the server's key.pem beside the CA bundle. `scripts/bench
// runmode` makes one.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench.h"
#include "blf.h"
#include "buildsettings.h"
#include "database.h"
#include "environment.h"
#include "files.h"
#include "http.h"
#include "phonebook.h"
#include "programs.h"
#include "provisioning.h"
#include "response.h"
#include "server.h"
#include "softphone.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

constexpr int contacts = 1000;
constexpr int keysPerPage = 100;  // two pages: 200 keys
constexpr int rounds = 15;
const Config config{"bench.example", "1001", "bench-pw", "", "7", "3"};

// The answer as the server sends it; its theme and language versions equal the configuration's.
std::string answerJson() {
    std::string json =
        R"({"status":"success","message":"run mode benchmark","zel_version":"1.3.0",)"
        R"("theme":{"version":"7","file":"t.zip"},"language":{"version":"3","file":"l.json"},)"
        R"("codecs":{"1":"opus","2":"G722","3":"PCMA","4":"PCMU"},)"
        R"("user":{"fullname":"Bench User","extension":"1001"},)"
        R"("settings":{"BrowserURL":"https://intranet.bench.example/",)"
        R"("ContactURL":"https://contacts.bench.example/","ShowNotes":0,"Theme":"bench",)"
        R"("AP_ServerURL":"","AP_RemoveManuallyConfiguredBLF":1,"AP_Username":"",)"
        R"("AP_Password":"","WebSearchURL":"https://search.bench.example/?q=",)"
        R"("WebSearchEnabled":1,"ShowBrowserButton":1,"MaxLineButton":4},"phonebook":{)";
    for (int i = 1; i <= contacts; ++i) {
        std::string n = std::to_string(i);
        json += (i > 1 ? ",\"" : "\"") + n + R"(":{"Name":"Name )" + n +
                R"(","SecondName":"Second )" + n + R"(","Company":"Quorvan","PhoneNumber":")" +
                std::to_string(2000 + i) + R"(","Department":"Sales","MobileNumber":")" +
                (i % 3 == 0 ? "" : "+3161234" + std::to_string(1000 + i)) + "\"}";
    }
    json += R"(},"blf":{)";
    const char* pages[] = {"monitor", "personal"};
    for (const char* page : pages) {
        json += std::string(page == pages[0] ? "" : ",") + "\"" + page + "\":{";
        for (int i = 1; i <= keysPerPage; ++i) {
            std::string n = std::to_string(i);
            json += (i > 1 ? ",\"" : "\"") + n + R"(":{"Label":"Key )" + n +
                    R"(","Label2":"Line )" + n + R"(","Ext":")" + std::to_string(3000 + i) +
                    R"(","monitor":)" + std::to_string(i % 2) + "}";
        }
        json += "}";
    }
    json += "}}";
    return json;
}

std::string sqlText(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    out += '\'';
    return out;
}

const std::string connectionSettings =
    ".timeout 5000\nPRAGMA locking_mode = NORMAL;\nPRAGMA synchronous = NORMAL;\n";

// The statements our writers run on Config.sqlite for this answer, in their order and
// transactions: settings and codecs commit one by one, the BLF rebuild is one transaction, then
// the tab.
std::string configScript(const ResponseData& answer) {
    const Settings& s = answer.Settings;
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"BrowserURL", sqlText(s.BrowserURL)},
        {"ContactURL", sqlText(s.ContactURL)},
        {"Theme", sqlText(s.Theme)},
        {"AP_ServerURL", sqlText(provisioningServerURL(config.Domain))},
        {"AP_RemoveManuallyConfiguredBLF", std::to_string(s.AP_RemoveManuallyConfiguredBLF)},
        {"AP_Username", sqlText(config.SipUsername)},
        {"AP_Password", sqlText(config.SipPassword)},
        {"WebSearchURL", sqlText(s.WebSearchURL)},
        {"WebSearchEnabled", std::to_string(s.WebSearchEnabled)},
        {"WebSearchExternalBrowser", "1"},
        {"ShowBrowserButton", std::to_string(s.ShowBrowserButton)},
        {"MaxLineButton", std::to_string(s.MaxLineButton)},
        {"Contact_EnableEdit", "0"},
        {"DNDRemoteActivationCode", "'*78'"},
        {"DNDRemoteDeActivationCode", "'*79'"},
        {"PickupPrefix", "'*8'"},
        {"BargeinPrefix", "'*49'"},
    };
    std::string sql = connectionSettings;
    for (const auto& [name, value] : settings) {
        sql += "UPDATE Settings SET Val = " + value + " WHERE Name = " + sqlText(name) + ";\n";
    }
    sql += "UPDATE Codec SET Enabled = 0 WHERE Enabled = 1;\n";
    for (const std::string* codec : {&answer.Codecs.Codec1, &answer.Codecs.Codec2,
                                     &answer.Codecs.Codec3, &answer.Codecs.Codec4}) {
        sql += "UPDATE Codec SET Enabled = 1 WHERE Name = " + sqlText(*codec) + ";\n";
    }
    sql += "BEGIN IMMEDIATE;\nDELETE FROM BLF WHERE 1;\nDELETE FROM BLFPages WHERE 1;\n";
    int key = 0;
    for (const auto& [pageKey, entries] : answer.BLF) {
        const bool monitor = pageKey == "monitor";
        const int pageID = monitor ? 1 : 4;
        sql += "INSERT INTO BLFPages (ID, Name, Enabled) VALUES (" + std::to_string(pageID) + ", " +
               sqlText(monitor ? "BLF" : "Personal") + ", 1);\n";
        for (const auto& [entryKey, entry] : entries) {
            const std::string monitoring = monitor ? "1" : "0";
            sql +=
                "INSERT INTO BLF (ID, Label, Label2, Ext, MonitorAccountId, DialAccountId, "
                "PickupEnabled, SpyEnabled, MonitorMode, ShowExt, ShowLabel, ShowLabel2, "
                "GridPosX, GridPosY, GridBLFPageID, DialMode, DialEver, ForcedStatus, Source) "
                "VALUES (" +
                std::to_string(++key) + ", " + sqlText(entry.Label) + ", " + sqlText(entry.Label2) +
                ", " + sqlText(entry.Ext) + ", " + (entry.Monitor == 0 ? "6" : "-1") + ", -1, " +
                monitoring + ", 0, " + monitoring + ", 1, 1, 1, -1, -1, " +
                std::to_string(pageID - 1) + ", 1, 0, 0, 0);\n";
        }
    }
    sql += "COMMIT;\nUPDATE Tab SET Enabled = 0 WHERE Name = 'Browser';\n";
    return sql;
}

// The address book rebuild: one transaction.
std::string addressBookScript(const ResponseData& answer) {
    std::string sql = connectionSettings + "BEGIN IMMEDIATE;\nDELETE FROM Contact WHERE 1;\n";
    for (const auto& [id, entry] : answer.Phonebook) {
        sql +=
            "INSERT INTO Contact (ID, Name, SecondName, Company, PhoneNumber, Department, "
            "JobTitle, Flags, Notes, AdditionalLabel1, AdditionalNumber1, AdditionalLabel2, "
            "AdditionalNumber2, AdditionalLabel3, AdditionalNumber3, AdditionalLabel4, "
            "AdditionalNumber4, AdditionalLabel5, AdditionalNumber5) VALUES (" +
            id + ", " + sqlText(entry.Name) + ", " + sqlText(entry.SecondName) + ", " +
            sqlText(entry.Company) + ", " + sqlText(entry.PhoneNumber) + ", " +
            sqlText(entry.Department) + ", '', '', '', 'Mobile', " + sqlText(entry.MobileNumber) +
            ", '', '', '', '', '', '', '', '');\n";
    }
    sql += "COMMIT;\n";
    return sql;
}

fs::path findProgram(const char* name) {
    std::string path = getEnvironmentVariable("PATH").value_or("/usr/bin:/bin");
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        fs::path candidate = fs::path(path.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::fprintf(stderr, "bench_runmode: %s not found (scripts/install-deps installs it)\n", name);
    std::exit(2);
}

void mustRun(const fs::path& program, const fs::path& folder,
             const std::vector<std::string>& args) {
    if (Status ran = executeFile(program, folder, args); !ran) {
        std::fprintf(stderr, "bench_runmode: %s: %s\n", program.c_str(),
                     ran.error().message.c_str());
        std::exit(1);
    }
}

void writeOrDie(const fs::path& path, std::string_view content) {
    if (!replaceFile(path, content)) {
        std::fprintf(stderr, "bench_runmode: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Medians of named parts, in the order first seen.
struct Parts {
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> times;
    void add(const std::string& name, double seconds) {
        if (!times.contains(name)) {
            order.push_back(name);
        }
        times[name].push_back(seconds);
    }
    void print(const char* title) const {
        std::printf("%s\n", title);
        for (const std::string& name : order) {
            std::printf("  %-52s %8.3f ms\n", name.c_str(),
                        tolvane::bench::median(times.at(name)) * 1e3);
        }
    }
};

}  // namespace

int main() {
    const std::string_view host = provisioningURL;
    if (!host.starts_with("127.0.0.1:") || caBundle.empty()) {
        std::fprintf(stderr,
                     "bench_runmode: this build provisions from %.*s; it needs a build for a "
                     "loopback server with a CA bundle: run it through scripts/bench runmode\n",
                     static_cast<int>(host.size()), host.data());
        return 2;
    }
    if (Status http = initHttp(); !http) {
        std::fprintf(stderr, "%s\n", http.error().message.c_str());
        return 1;
    }
    const int port = std::atoi(std::string(host.substr(host.find(':') + 1)).c_str());
    const fs::path ca(caBundle);
    const fs::path curl = findProgram("curl");
    const fs::path sqlite3 = findProgram("sqlite3");

    std::error_code ec;
    const fs::path scratch =
        fs::temp_directory_path() / ("bench-runmode-" + std::to_string(::getpid()));
    const fs::path program = scratch / "program";
    const fs::path baseline = scratch / "baseline";
    const fs::path data = scratch / "data";
    fs::create_directories(program);
    fs::create_directories(baseline);
    fs::create_directories(data / "accounts" / config.Domain / config.SipUsername);

    const std::string answer = answerJson();
    writeOrDie(data / "accounts" / config.Domain / config.SipUsername / "password",
               config.SipPassword);
    writeOrDie(data / "accounts" / config.Domain / config.SipUsername / "answer.json", answer);
    Result<ResponseData> decoded = decodeResponse(answer);
    if (!decoded) {
        std::fprintf(stderr, "bench_runmode: %s\n", decoded.error().message.c_str());
        return 1;
    }

    fs::copy_file(TOLVANE_APPLET, program / "zel-tolvane", fs::copy_options::overwrite_existing);
    fs::copy_file(findProgram("true"), program / "Tolvane.exe",
                  fs::copy_options::overwrite_existing);
    if (!test::createSoftphoneFolder(program)) {
        std::fprintf(stderr, "bench_runmode: cannot make the softphone databases\n");
        return 1;
    }
    writeOrDie(program / "zel_tolvane.config",
               "domain=" + config.Domain + "\nuser=" + config.SipUsername +
                   "\npassword=" + config.SipPassword + "\nthemeversion=" + config.ThemeVersion +
                   "\nlanguageversion=" + config.LanguageVersion + "\n");
    const std::string requestBody = encodeProvisioningRequest(config);
    writeOrDie(baseline / "request.json", requestBody);
    writeOrDie(baseline / "config.sql", configScript(*decoded));
    writeOrDie(baseline / "addressbook.sql", addressBookScript(*decoded));

    server::ServerOptions options;
    options.DataFolder = data;
    options.CertFile = ca;
    options.KeyFile = ca.parent_path() / "key.pem";
    options.Port = port;
    auto server = server::ProvisioningServer::start(options);
    if (!server) {
        std::fprintf(stderr, "bench_runmode: %s\n", server.error().message.c_str());
        return 1;
    }
    const std::string url = "https://" + std::string(host) + "/tolvane";

    Parts ourParts;
    Parts baselineParts;
    auto ours = [&] {
        tolvane::bench::QuietStdout quiet;
        mustRun(program / "zel-tolvane", program, {"run"});
    };
    // The baseline's steps, each timed into `parts` when given.
    auto standardTools = [&](Parts* parts) {
        tolvane::bench::QuietStdout quiet;
        auto step = [parts](const char* name, const std::function<void()>& work) {
            double seconds = tolvane::bench::secondsOf(work);
            if (parts != nullptr) {
                parts->add(name, seconds);
            }
        };
        step("curl: post the request, save the answer", [&] {
            mustRun(
                curl, baseline,
                {"-sS", "--fail", "--cacert", ca.string(), "-H", "Content-Type: application/json",
                 "--data-binary", "@request.json", "-o", "answer.json", url});
        });
        step("sqlite3: Config.sqlite", [&] {
            mustRun(sqlite3, baseline,
                    {"-batch", (program / "Config.sqlite").string(), ".read config.sql"});
        });
        step("sqlite3: AddressBook.sqlite", [&] {
            mustRun(sqlite3, baseline,
                    {"-batch", (program / "AddressBook.sqlite").string(), ".read addressbook.sql"});
        });
        step("softphone start", [&] { mustRun(program / "Tolvane.exe", program, {}); });
    };

    // Where our time goes: the same steps in this process, each timed on its own.
    for (int round = 0; round < rounds; ++round) {
        tolvane::bench::QuietStdout quiet;
        ourParts.add("process start, key, configuration load", tolvane::bench::secondsOf([&] {
                         executeFile(program / "zel-tolvane", program, {"measure-start"});
                     }));
        HttpClient client = makeHttpClient(ca.string());
        Result<HttpResponse> posted;
        double post = tolvane::bench::secondsOf(
            [&] { posted = httpPost(client, url, "application/json", requestBody); });
        if (!posted || posted->Status != 200) {
            std::fprintf(stderr, "bench_runmode: the request failed\n");
            return 1;
        }
        curl_off_t connected = 0, handshaken = 0, firstByte = 0, total = 0;
        curl_easy_getinfo(client.Handle.get(), CURLINFO_CONNECT_TIME_T, &connected);
        curl_easy_getinfo(client.Handle.get(), CURLINFO_APPCONNECT_TIME_T, &handshaken);
        curl_easy_getinfo(client.Handle.get(), CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
        curl_easy_getinfo(client.Handle.get(), CURLINFO_TOTAL_TIME_T, &total);
        ourParts.add("connect (TCP)", static_cast<double>(connected) / 1e6);
        ourParts.add("TLS handshake", static_cast<double>(handshaken - connected) / 1e6);
        ourParts.add("request until the answer's first byte",
                     static_cast<double>(firstByte - handshaken) / 1e6);
        ourParts.add("answer transfer", static_cast<double>(total - firstByte) / 1e6);
        ourParts.add("client set-up and the rest of the POST",
                     post - static_cast<double>(total) / 1e6);
        Result<ResponseData> answerData;
        ourParts.add("decode",
                     tolvane::bench::secondsOf([&] { answerData = decodeResponse(posted->Body); }));
        ourParts.add(
            "writer: settings, codecs, BLF, tab (Config.sqlite)",
            tolvane::bench::secondsOf([&] { updateDatabase(program, config, *answerData); }));
        ourParts.add("writer: address book (AddressBook.sqlite)",
                     tolvane::bench::secondsOf([&] { updatePhonebook(program, *answerData); }));
        ourParts.add("softphone start", tolvane::bench::secondsOf([&] {
                         mustRun(program / "Tolvane.exe", program, {});
                     }));
    }

    for (int round = 0; round < rounds; ++round) {
        standardTools(&baselineParts);
    }

    std::printf("run mode: %d contacts, %d BLF keys, theme and language unchanged, %d rounds\n",
                contacts, 2 * keysPerPage, rounds);
    ourParts.print(
        "ours, step by step (in this process; the process start is `zel-tolvane` given an "
        "unknown argument):");
    baselineParts.print("baseline, step by step:");
    int result = tolvane::bench::compare("runmode", rounds, ours, [&] { standardTools(nullptr); });
    server->reset();
    fs::remove_all(scratch, ec);
    return result;
}
