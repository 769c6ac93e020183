// Run mode end to end: `zel-tolvane run` from process start until its softphone (a stand-in that
// exits at once) has run, against the reference server on loopback, for an answer of 1,000
// contacts and 200 BLF keys whose theme and language versions are those already applied. The
// baseline is the floor of that work: runmode-floor (runmode_floor.c), which links only libcurl
// and SQLite, posts the same request, runs the same statements with the same values in the same
// transactions and starts the same softphone. The line above the figure compares with the curl
// and sqlite3 commands doing the same, each paying its own process start; the lines above that
// show where the time goes, and the disk syncs of one run, counted where SQLite asks for them.
//
// The applet's provisioning host and CA bundle are build settings: this benchmark runs only in a
// build made for a loopback server, with the server's key.pem beside the CA bundle. `scripts/bench
// runmode` makes one. `bench_runmode APPLET` measures another build of the applet, made for the
// same server, in place of this one.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "bench.h"
#include "buildsettings.h"
#include "exchange/http.h"
#include "exchange/request.h"
#include "exchange/response.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "server.h"
#include "softphone.h"
#include "softphone/blf.h"
#include "softphone/phonebook.h"
#include "softphone/settings.h"
#include "softphone/sqlite.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

// The applet's run, the floor's plan and the sqlite3 scripts all derive from one answer of this
// size, so changing a count here changes the work of every contestant alike.
constexpr int contacts = 1000;
constexpr int keysPerPage = 100;  // two pages: 200 keys
constexpr int rounds = 15;
// The versions 7 and 3 must stay equal to the theme and language versions written out in
// answerJson. If one side changes alone, the run is no longer the "theme and language unchanged"
// case that the report names.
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
        // The comma goes before every entry except the first, which keeps the JSON free of a
        // trailing one. Contact 3 gets an empty MobileNumber because 3 % 3 is 0, while contact 4
        // gets PhoneNumber 2004 and MobileNumber +31612341004.
        json += (i > 1 ? ",\"" : "\"") + n + R"(":{"Name":"Name )" + n +
                R"(","SecondName":"Second )" + n + R"(","Company":"Quorvan","PhoneNumber":")" +
                std::to_string(2000 + i) + R"(","Department":"Sales","MobileNumber":")" +
                (i % 3 == 0 ? "" : "+3161234" + std::to_string(1000 + i)) + "\"}";
    }
    json += R"(},"blf":{)";
    const char* pages[] = {"monitor", "personal"};
    for (const char* page : pages) {
        // This compares pointers, not text: page is a copy of an element of pages, so it equals
        // pages[0] in the first pass alone, and the later page gets the comma.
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

// Makes an SQL string literal for the scripts, which have no bound values. A single quote inside
// the text is doubled, so O'Brien becomes 'O''Brien'; without that the literal would end at the
// quote.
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

// These settings belong to a connection, not to the database file, so open puts them at the head
// of each script. The dot command has to stand on a line of its own for the sqlite3 shell.
const std::string connectionSettings =
    ".timeout 5000\nPRAGMA locking_mode = NORMAL;\nPRAGMA synchronous = FULL;\n";

// The statements the writers run for one answer, with their values, from the writers' own texts
// and rows: as a plan for runmode-floor, and as scripts for the sqlite3 command.
class Plan {
public:
    // Has to come before exec and run, which append to scripts_.back(). Prepared statements belong
    // to one connection, so the slots are forgotten here and the next database gets its own P
    // lines, counted from 0 again.
    void open(const fs::path& file) {
        line({"O", file.string()});
        slots_.clear();
        scripts_.push_back(connectionSettings);
    }
    void exec(std::string_view sql) {
        line({"X", std::string(sql)});
        scripts_.back() += std::string(sql) + ";\n";
    }
    // Records one statement in both forms. The first use of a text since open adds a P line with
    // its slot number, and each use adds an R line with the slot and the values. With the text
    // "SET a = ? WHERE b = ?" and the values x and 5, the plan gets P 0 with the text, then R 0 tx
    // i5, and the script gets "SET a = 'x' WHERE b = 5;".
    void run(std::string_view sql, std::span<const SqlValue> values = {}) {
        std::size_t slot = 0;
        while (slot < slots_.size() && slots_[slot] != sql) {
            ++slot;
        }
        if (slot == slots_.size()) {
            slots_.emplace_back(sql);
            line({"P", std::to_string(slot), std::string(sql)});
        }
        std::vector<std::string> fields = {"R", std::to_string(slot)};
        std::string statement;
        std::size_t next = 0;
        // Each question mark in the text counts as a placeholder, even one inside a quoted
        // literal, and takes the next value. The caller must therefore pass at least as many
        // values as the text has question marks.
        for (char c : sql) {
            if (c != '?') {
                statement += c;
                continue;
            }
            const SqlValue& value = values[next++];
            // The leading letter keeps the type in the plan: t for text, i for an integer. Text is
            // copied here, so the string_view needs to stay valid only until run returns.
            if (const auto* text = std::get_if<std::string_view>(&value.value)) {
                fields.push_back("t" + std::string(*text));
                statement += sqlText(*text);
            } else {
                fields.push_back("i" + std::to_string(std::get<std::int64_t>(value.value)));
                // Reuses the digits just stored, without the type letter: "i42" gives 42.
                statement += fields.back().substr(1);
            }
        }
        line(fields);
        scripts_.back() += statement + ";\n";
    }
    // Lets callers write the values as a braced list. The list's array lives until the call ends,
    // which is long enough because the other overload copies what it needs.
    void run(std::string_view sql, std::initializer_list<SqlValue> values) {
        run(sql, std::span(values.begin(), values.size()));
    }

    const std::string& floorPlan() const { return plan_; }
    // One script per database opened, in order.
    const std::vector<std::string>& scripts() const { return scripts_; }

private:
    // Joins the fields with the byte 0x1f and ends the record with a newline. Nothing is escaped,
    // so a field must contain neither of the two, or the record would split in the wrong place.
    void line(const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            plan_ += (i > 0 ? "\x1f" : "") + fields[i];
        }
        plan_ += '\n';
    }

    std::string plan_;
    // The index of a text is its slot number in the plan, so entries are only appended until open
    // clears them all.
    std::vector<std::string> slots_;
    std::vector<std::string> scripts_;
};

// What updateDatabase and updatePhonebook run for `answer`, in their order and transactions:
// Config.sqlite in one, the address book in another.
Plan writersPlan(const fs::path& program, const ResponseData& answer) {
    Plan plan;
    plan.open(program / "Config.sqlite");
    plan.exec("BEGIN IMMEDIATE");
    const std::string serverURL = provisioningServerURL(config.Domain);
    // The values come from the functions and SQL texts of the softphone headers rather than from
    // copies kept here, so the floor and the scripts follow a change in those.
    for (const SettingValue& setting : settingValues(config, answer, serverURL)) {
        plan.run(updateSettingSQL, {setting.Val, setting.Name});
    }
    plan.run(clearCodecsSQL);
    for (const std::string* codec : {&answer.Codecs.Codec1, &answer.Codecs.Codec2,
                                     &answer.Codecs.Codec3, &answer.Codecs.Codec4}) {
        // An empty codec runs no statement. answerJson fills all four, so this plan has four
        // enabling runs that share one prepared statement.
        if (!codec->empty()) {
            plan.run(enableCodecSQL, {*codec});
        }
    }
    plan.run(clearBLFKeysSQL);
    plan.run(clearBLFPagesSQL);
    const std::vector<BLFPageLayout> layouts = blfPageLayouts(answer.BLF);
    // The number runs on across pages instead of starting again: with 100 keys on each of two
    // pages, the first page gets 1 to 100 and the second 101 to 200.
    std::int64_t number = 0;
    // Text in an SqlValue is a string_view, so whatever it points at must outlive the call to run.
    // This string is declared ahead of the loops and handed to blfKeyRow for each key.
    std::string label;
    for (std::size_t page = 0; page < answer.BLF.size(); ++page) {
        // layouts is read with the same index as answer.BLF, so it must hold one entry per page,
        // in the same order.
        plan.run(insertBLFPageSQL, {layouts[page].ID, layouts[page].Name, 1});
        for (const auto& [entryKey, entry] : answer.BLF[page].second) {
            plan.run(insertBLFKeySQL, blfKeyRow(++number, layouts[page], entry, label));
        }
    }
    plan.run(updateTabSQL, {0, "Browser"});
    plan.exec("COMMIT");

    // Opening the second database starts a second script. main relies on this order when it saves
    // scripts 0 and 1 as config.sql and addressbook.sql.
    plan.open(program / "AddressBook.sqlite");
    plan.exec("BEGIN IMMEDIATE");
    plan.run(clearContactsSQL);
    for (const auto& [key, entry] : answer.Phonebook) {
        // The parsed ID is used without a test, which rests on answerJson writing the keys as
        // plain numbers from 1 to 1000.
        plan.run(insertContactSQL, contactRow(*parseContactID(key), entry));
    }
    plan.exec("COMMIT");
    return plan;
}

// Tries each folder of PATH in turn and exits with 2 when none holds the program. For
// "/usr/bin:/bin" the first pass cuts out characters 0 to 7 and the next starts at 9. There find
// returns npos, so substr takes the whole rest and the loop ends after that candidate.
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

// Stops the benchmark when a program fails, so that a run that broke off early is not timed as a
// fast one. The message goes to standard error because standard output may be silenced at that
// moment. std::exit does not unwind main, so the scratch folder stays behind.
void mustRun(const fs::path& program, const fs::path& folder,
             const std::vector<std::string>& args) {
    if (ProgramResult ran = executeFile(program, folder, args); !ran) {
        std::fprintf(stderr, "bench_runmode: %s: %s\n", program.c_str(),
                     ran.error().error.message.c_str());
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
    // The map sorts by name, so the order in which the steps ran has to be kept separately for the
    // report.
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> times;
    void add(const std::string& name, double seconds) {
        if (!times.contains(name)) {
            order.push_back(name);
        }
        times[name].push_back(seconds);
    }
    // A name enters order only together with its first time, so median is not handed an empty list
    // here. Times are stored in seconds and printed in milliseconds.
    void print(const char* title) const {
        std::printf("%s\n", title);
        for (const std::string& name : order) {
            std::printf("  %-52s %8.3f ms\n", name.c_str(),
                        tolvane::bench::median(times.at(name)) * 1e3);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string_view host = provisioningURL;
    // Checked before anything is created or started: the applet's address is fixed when it is
    // built, so it cannot be pointed at the local server afterwards. An unsuitable build ends with
    // 2, a failure further on in main with 1.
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
    // The process ID in the name keeps two benchmarks running at the same time out of each other's
    // databases.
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
    // Decoded once, untimed: writersPlan takes its values from this result, and an answer that our
    // decoder rejects ends the benchmark before any timing.
    Result<ResponseData> decoded = decodeResponse(answer);
    if (!decoded) {
        std::fprintf(stderr, "bench_runmode: %s\n", decoded.error().message.c_str());
        return 1;
    }

    // An applet given on the command line replaces only the separate process. The step-by-step
    // times for the POST, the decoding and the writers still come from the functions linked into
    // this benchmark.
    const fs::path applet = argc > 1 ? fs::path(argv[1]) : fs::path(TOLVANE_APPLET);
    fs::copy_file(applet, program / "zel-tolvane", fs::copy_options::overwrite_existing);
    // The copied "true" command exits at once with success, so starting the softphone costs a
    // process start and nothing more, and mustRun accepts it.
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
    // The same bytes are posted by curl, by the floor and by the step-by-step rounds, so the
    // requests do not differ between them.
    const std::string requestBody = encodeProvisioningRequest(config);
    writeOrDie(baseline / "request.json", requestBody);
    // The plan carries the paths of the databases in the program folder, so every contestant
    // writes the same two files and their place on the disk favours none.
    const Plan plan = writersPlan(program, *decoded);
    writeOrDie(baseline / "plan", plan.floorPlan());
    writeOrDie(baseline / "config.sql", plan.scripts().at(0));
    writeOrDie(baseline / "addressbook.sql", plan.scripts().at(1));

    server::ServerOptions options;
    options.DataFolder = data;
    // The CA bundle doubles as the server's own certificate, so clients that are given this file
    // can verify the server.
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
    // QuietStdout redirects descriptor 1 itself, which child processes inherit, so it can also
    // silence a program started from here.
    auto ours = [&] {
        tolvane::bench::QuietStdout quiet;
        mustRun(program / "zel-tolvane", program, {"run"});
    };
    // The baseline's steps, each timed into `parts` when given.
    auto standardTools = [&](Parts* parts) {
        tolvane::bench::QuietStdout quiet;
        // A null parts still runs the step and only drops its time. That lets the sync count and
        // the alternating rounds use the same steps without adding to the step-by-step medians.
        auto step = [parts](const char* name, const std::function<void()>& work) {
            double seconds = tolvane::bench::secondsOf(work);
            if (parts != nullptr) {
                parts->add(name, seconds);
            }
        };
        // With --fail an HTTP error status gives curl a non-zero exit; otherwise the error page
        // would be saved as if it were an answer. The relative file names refer to the baseline
        // folder.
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

    auto floor = [&] {
        tolvane::bench::QuietStdout quiet;
        mustRun(TOLVANE_RUNMODE_FLOOR, baseline,
                {url, ca.string(), "request.json", "plan", program.string()});
    };

    // The disk syncs of one run of each, counted by the VFS preloaded into every process.
    const fs::path syncFile = scratch / "syncs";
    auto syncsOf = [&](const std::function<void()>& work) {
        // Counts left by an earlier call would be added to this one, so the file goes first. A
        // file that does not exist yet is no error here.
        fs::remove(syncFile, ec);
        ::setenv("LD_PRELOAD", TOLVANE_SYNC_COUNT_PRELOAD, 1);
        ::setenv("TOLVANE_SYNC_COUNT_FILE", syncFile.c_str(), 1);
        // The loader reads LD_PRELOAD when a process starts, so only programs started by work are
        // counted, not this one. Both variables are removed right afterwards to keep the counting
        // out of the timed rounds.
        work();
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("TOLVANE_SYNC_COUNT_FILE");
        long total = 0;
        std::istringstream counts(readWholeFile(syncFile).value_or(""));
        for (long count = 0; counts >> count;) {
            total += count;  // one line per process
        }
        return total;
    };
    const long oursSyncs = syncsOf(ours);
    const long floorSyncs = syncsOf(floor);
    const long toolsSyncs = syncsOf([&] { standardTools(nullptr); });

    // Where our time goes: the same steps in this process, each timed on its own.
    for (int round = 0; round < rounds; ++round) {
        tolvane::bench::QuietStdout quiet;
        // Calls executeFile and ignores the result, where mustRun would end the benchmark if the
        // applet reports the unknown argument as a failure.
        ourParts.add("process start, key, configuration load", tolvane::bench::secondsOf([&] {
                         executeFile(program / "zel-tolvane", program, {"measure-start"});
                     }));
        // A new client each round makes every POST pay for its connection and TLS handshake. A
        // reused handle could keep the connection open, and those two parts would vanish from the
        // times.
        HttpClient client = makeHttpClient(ca.string());
        Result<HttpResponse> posted;
        double post = tolvane::bench::secondsOf(
            [&] { posted = httpPost(client, url, "application/json", requestBody); });
        if (!posted || posted->Status != 200) {
            std::fprintf(stderr, "bench_runmode: the request failed\n");
            return 1;
        }
        // libcurl reports these as microseconds since the start of the transfer, each including
        // the ones before it, so a phase is the difference of two neighbours. With 200, 1500, 2500
        // and 2600 the parts are 0.2 ms for TCP, 1.3 ms for TLS, 1.0 ms of waiting and 0.1 ms of
        // transfer.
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
        // What the clock around httpPost measured beyond libcurl's own total.
        ourParts.add("client set-up and the rest of the POST",
                     post - static_cast<double>(total) / 1e6);
        // Declared outside the timed lambdas because the decode step fills it and both writer
        // steps read it.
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

    // These rounds supply only the step list. The totals compared below come from other runs, so
    // the steps need not add up to them exactly.
    for (int round = 0; round < rounds; ++round) {
        standardTools(&baselineParts);
    }

    // Alternating rounds, as bench::compare runs them, with the standard tools as a third
    // contestant.
    tolvane::bench::secondsOf(floor);
    // The times of these warm-up runs are thrown away. The standard tools need none here, having
    // just run in the rounds above.
    tolvane::bench::secondsOf(ours);
    std::vector<double> oursTimes, floorTimes, toolsTimes, ratios, toolsRatios;
    for (int round = 0; round < rounds; ++round) {
        double f = tolvane::bench::secondsOf(floor);
        double o = tolvane::bench::secondsOf(ours);
        double t = tolvane::bench::secondsOf([&] { standardTools(nullptr); });
        floorTimes.push_back(f);
        oursTimes.push_back(o);
        toolsTimes.push_back(t);
        // Dividing within a round cancels a slowdown that hits both runs: 8 ms against 10 ms and
        // 16 ms against 20 ms both give 0.8. Below 1 means ours was faster.
        ratios.push_back(o / f);
        toolsRatios.push_back(o / t);
    }

    // The factor 2 stands for the two pages in answerJson and has to change with them.
    std::printf("run mode: %d contacts, %d BLF keys, theme and language unchanged, %d rounds\n",
                contacts, 2 * keysPerPage, rounds);
    if (argc > 1) {
        std::printf("run mode: ours is %s\n", applet.c_str());
    }
    ourParts.print(
        "ours, step by step (in this process; the process start is `zel-tolvane` given an "
        "unknown argument):");
    baselineParts.print("curl and sqlite3, step by step:");
    std::printf("runmode: disk syncs of one run: ours %ld, floor %ld, curl and sqlite3 %ld\n",
                oursSyncs, floorSyncs, toolsSyncs);
    std::printf(
        "runmode: against curl and sqlite3: ours %.6f s, curl and sqlite3 %.6f s, "
        "ratio %.3f\n",
        tolvane::bench::median(oursTimes), tolvane::bench::median(toolsTimes),
        tolvane::bench::median(toolsRatios));
    // The ratio is the median of the per-round ratios, so it can differ from the quotient of the
    // two medians beside it. Rounds of 1 against 1, 2 against 4 and 9 against 3 print the medians
    // 2 and 3 but the ratio 1.
    std::printf("runmode: ours %.6f s, baseline %.6f s, ratio %.3f\n",
                tolvane::bench::median(oursTimes), tolvane::bench::median(floorTimes),
                tolvane::bench::median(ratios));
    // The server's data folder lies inside scratch, so the server is released before the folder is
    // deleted. Errors in the deletion are ignored because the results are already printed.
    server->reset();
    fs::remove_all(scratch, ec);
    return 0;
}
