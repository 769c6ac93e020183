// Power cuts, explored: the file operations of one window Apply and of one run mode are recorded
// with strace, and every crash state that a journaling file system (ext4, data=ordered, delayed
// allocation) allows is rebuilt from them and checked, in the manner of the ALICE study (Pillai et
// al., OSDI 2014). The model:
//   - metadata (creating, renaming, removing, cutting a file, making a folder) reaches the disk in
//     the order it was issued: a crash after the k-th operation keeps every metadata operation
//     before it;
//   - data written and not yet forced may or may not be there, 4 KiB block by block; a block that
//     did not get there leaves what was there before (zeros past the old end of the file);
//   - fsync of a file forces the data written to it before; syncfs forces all data.
// For each crash point the explorer builds the state with every unforced block there, with none,
// and with each one of them missing; equal states are checked once. In each state:
//   - the sealed configuration file loads, as one of the records the run wrote or found;
//   - every database passes SQLite's integrity check (a hot journal rolled back first) and holds
//     either its old rows or its new ones;
//   - every theme file holds its old content or its new one (absent only where it was);
//   - a version recorded in the configuration file names content that is whole on disk.
// The last state of all is the folder the run left, byte for byte: the recording missed nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_server.h"
#include "platform/files.h"
#include "process_runner.h"
#include "proxy_environment.h"
#include "scratch.h"
#include "sealing.h"
#include "sealing/config.h"
#include "softphone.h"
#include "zip_builder.h"

using namespace tolvane;
using namespace tolvane::test;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t blockSize = 4096;
// Far more than one Apply gives; a recording past it means the explorer no longer runs in seconds.
constexpr std::size_t mostStates = 6000;

// ---- The recording ----

// One operation on the program folder, paths relative to it.
struct Op {
    enum class Kind { create, truncate, mkdir, rename, unlink, rmdir, write, fsync, syncAll };
    Kind Type;
    std::string Path;  // create, truncate, mkdir, rename (from), unlink, rmdir, write, fsync
    std::string To;    // rename
    std::uint64_t Offset = 0;  // write: where; truncate: the new size
    std::string Data;          // write: one block's worth at most
};

std::string unhex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 4 <= text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
            i += 4;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The arguments of one strace line (run with -xx -y): strings unquoted and unescaped, a
// descriptor with its path as "FD<path>" kept as the path alone, the rest as written.
struct Call {
    std::string Name;
    std::vector<std::string> Args;
    std::vector<bool> IsPath;  // the argument was "FD<path>" or a quoted string
    long long Result = -1;
    std::string ResultPath;  // "= FD<path>"
};

std::optional<Call> parseCall(std::string_view line) {
    const std::size_t open = line.find('(');
    const std::size_t equals = line.rfind(") = ");
    if (open == std::string_view::npos || equals == std::string_view::npos || equals < open) {
        return std::nullopt;
    }
    Call call;
    call.Name = std::string(line.substr(0, open));
    std::string_view result = line.substr(equals + 4);
    call.Result = std::atoll(std::string(result).c_str());
    if (std::size_t angle = result.find('<'); angle != std::string_view::npos) {
        call.ResultPath = unhex(result.substr(angle + 1, result.rfind('>') - angle - 1));
    }
    std::string_view args = line.substr(open + 1, equals - open - 1);
    std::size_t i = 0;
    while (i < args.size()) {
        while (i < args.size() && (args[i] == ' ' || args[i] == ',')) {
            ++i;
        }
        if (i >= args.size()) {
            break;
        }
        std::string arg;
        bool isPath = false;
        if (args[i] == '"') {
            const std::size_t end = args.find('"', i + 1);
            arg = unhex(args.substr(i + 1, end - i - 1));
            isPath = true;
            i = end + 1;
            if (args.substr(i, 3) == "...") {
                ADD_FAILURE() << call.Name << ": a buffer longer than strace's -s, cut short";
                return std::nullopt;
            }
        } else if (args[i] == '[' || args[i] == '{') {
            arg = "?";  // a vector or a structure: not a call the model takes
            int depth = 0;
            for (; i < args.size(); ++i) {
                depth += (args[i] == '[' || args[i] == '{') - (args[i] == ']' || args[i] == '}');
                if (depth == 0) {
                    ++i;
                    break;
                }
            }
        } else {
            const std::size_t end = std::min(args.find(',', i), args.size());
            std::string_view token = args.substr(i, end - i);
            if (std::size_t angle = token.find('<'); angle != std::string_view::npos) {
                arg = unhex(token.substr(angle + 1, token.rfind('>') - angle - 1));
                isPath = true;
            } else {
                arg = std::string(token);
            }
            i = end;
        }
        call.Args.push_back(std::move(arg));
        call.IsPath.push_back(isPath);
    }
    return call;
}

// The calls of a recording, each process's lines taken apart by "<unfinished ...>" joined again.
std::vector<std::pair<long, Call>> readRecording(const fs::path& file) {
    std::vector<std::pair<long, Call>> calls;
    std::map<long, std::string> unfinished;
    std::string text = readFile(file);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t blank = line.find(' ');
        const long pid = std::atol(line.substr(0, blank).c_str());
        // strace pads the pid to a width of its own.
        line.erase(0, line.find_first_not_of(' ', blank));
        if (line.ends_with(" <unfinished ...>")) {
            unfinished[pid] = line.substr(0, line.size() - 17);
            continue;
        }
        if (line.starts_with("<... ")) {
            line = unfinished[pid] + line.substr(line.find("resumed>") + 8);
        }
        if (std::optional<Call> call = parseCall(line)) {
            calls.emplace_back(pid, std::move(*call));
        }
    }
    return calls;
}

// The recording turned into operations on the program folder. Writes land where the descriptor's
// position says (kept per process and descriptor), and are cut into blocks.
std::vector<Op> operationsOf(const std::vector<std::pair<long, Call>>& calls,
                             const fs::path& programFolder,
                             const std::function<bool(const std::string&)>& tracked) {
    const std::string root = programFolder.string() + "/";
    auto relative = [&](const std::string& path) -> std::optional<std::string> {
        if (!path.starts_with(root)) {
            return std::nullopt;
        }
        std::string inside = path.substr(root.size());
        return tracked(inside) ? std::optional(inside) : std::nullopt;
    };
    // A path argument of a *at call: relative to the folder descriptor before it.
    auto joined = [](const std::string& folder, const std::string& name) {
        return name.starts_with('/') ? name : folder + "/" + name;
    };
    std::map<std::pair<long, std::string>, std::uint64_t> positions;  // (pid, fd) -> position
    std::map<std::string, std::uint64_t> sizes;                       // for O_APPEND
    std::vector<Op> ops;
    auto write = [&](const std::string& path, std::uint64_t offset, std::string_view data) {
        while (!data.empty()) {
            const std::uint64_t take =
                std::min<std::uint64_t>(data.size(), blockSize - offset % blockSize);
            ops.push_back({Op::Kind::write, path, "", offset, std::string(data.substr(0, take))});
            offset += take;
            data.remove_prefix(take);
        }
    };
    for (const auto& [pid, call] : calls) {
        if (call.Result < 0) {
            continue;
        }
        const std::string& name = call.Name;
        if (name == "openat" || name == "open") {
            const std::string path =
                name == "openat" ? joined(call.Args[0], call.Args[1]) : call.Args[0];
            const std::string& flags = call.Args[name == "openat" ? 2 : 1];
            std::optional<std::string> inside =
                relative(call.ResultPath.empty() ? path : call.ResultPath);
            if (!inside) {
                continue;
            }
            // A position per process and file: one descriptor per file is open at a time here.
            positions[{pid, *inside}] = 0;
            if (flags.find("O_CREAT") != std::string::npos) {
                ops.push_back({Op::Kind::create, *inside});
            }
            if (flags.find("O_TRUNC") != std::string::npos) {
                ops.push_back({Op::Kind::truncate, *inside, "", 0});
            }
            if (flags.find("O_APPEND") != std::string::npos) {
                positions[{pid, *inside}] = ~std::uint64_t{0};
            } else if (flags.find("O_TRUNC") != std::string::npos) {
                sizes[*inside] = 0;
            }
            continue;
        }
        if (name == "rename" || name == "renameat" || name == "renameat2") {
            const bool at = name != "rename";
            std::optional<std::string> from =
                relative(at ? joined(call.Args[0], call.Args[1]) : call.Args[0]);
            std::optional<std::string> to =
                relative(at ? joined(call.Args[2], call.Args[3]) : call.Args[1]);
            if (from && to) {
                ops.push_back({Op::Kind::rename, *from, *to});
            } else if (to) {
                ops.push_back({Op::Kind::unlink, *to});  // replaced by a file not tracked
            } else if (from) {
                ops.push_back({Op::Kind::unlink, *from});
            }
            continue;
        }
        if (name == "unlink" || name == "rmdir" || name == "unlinkat") {
            const bool at = name == "unlinkat";
            std::optional<std::string> path =
                relative(at ? joined(call.Args[0], call.Args[1]) : call.Args[0]);
            const bool folder =
                name == "rmdir" || (at && call.Args[2].find("AT_REMOVEDIR") != std::string::npos);
            if (path) {
                ops.push_back({folder ? Op::Kind::rmdir : Op::Kind::unlink, *path});
            }
            continue;
        }
        if (name == "mkdir" || name == "mkdirat") {
            std::optional<std::string> path =
                relative(name == "mkdirat" ? joined(call.Args[0], call.Args[1]) : call.Args[0]);
            if (path) {
                ops.push_back({Op::Kind::mkdir, *path});
            }
            continue;
        }
        if (name == "syncfs" || name == "sync") {
            ops.push_back({Op::Kind::syncAll, ""});
            continue;
        }
        if (call.Args.empty() || !call.IsPath[0]) {
            continue;
        }
        // The rest act on a descriptor, whose path strace gives.
        const std::string fdPath = call.Args[0];
        std::optional<std::string> inside = relative(fdPath);
        if (!inside) {
            continue;
        }
        const std::pair<long, std::string> key{pid, *inside};
        if (name == "write") {
            std::uint64_t& position = positions[key];
            if (position == ~std::uint64_t{0}) {
                position = sizes[*inside];
            }
            const std::string data = call.Args[1].substr(0, static_cast<std::size_t>(call.Result));
            write(*inside, position, data);
            position += data.size();
            sizes[*inside] = std::max(sizes[*inside], position);
        } else if (name == "pwrite64") {
            const std::string data = call.Args[1].substr(0, static_cast<std::size_t>(call.Result));
            const std::uint64_t offset = std::stoull(call.Args[3]);
            write(*inside, offset, data);
            sizes[*inside] = std::max(sizes[*inside], offset + data.size());
        } else if (name == "lseek") {
            positions[key] = static_cast<std::uint64_t>(call.Result);
        } else if (name == "ftruncate") {
            ops.push_back({Op::Kind::truncate, *inside, "", std::stoull(call.Args[1])});
            sizes[*inside] = std::stoull(call.Args[1]);
        } else if (name == "fsync" || name == "fdatasync") {
            ops.push_back({Op::Kind::fsync, *inside});
        } else if (name == "writev" || name == "pwritev" || name == "pwritev2") {
            ADD_FAILURE() << name << " on " << *inside << ": the model does not take it";
        }
    }
    return ops;
}

// ---- The states ----

// A file system state: folders, and files by path.
struct State {
    std::set<std::string> Folders;
    std::map<std::string, std::string> Files;
};

// The folder's tracked files and folders, read from disk.
State stateOf(const fs::path& folder, const std::function<bool(const std::string&)>& tracked) {
    State state;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().lexically_relative(folder).string();
        if (!tracked(path)) {
            continue;
        }
        if (entry.is_directory()) {
            state.Folders.insert(path);
        } else {
            state.Files[path] = readFile(entry.path());
        }
    }
    return state;
}

// Which writes get to the disk in one state.
enum class Kept { all, none, allButOne };

// The state after a crash following ops[0..crash), with the unforced writes kept as `kept` says
// (`missing` the one left out for allButOne).
State crashState(const State& initial, const std::vector<Op>& ops, std::size_t crash, Kept kept,
                 std::size_t missing, const std::vector<bool>& forced) {
    State state = initial;
    for (std::size_t i = 0; i < crash; ++i) {
        const Op& op = ops[i];
        switch (op.Type) {
            case Op::Kind::create:
                state.Files.try_emplace(op.Path);
                break;
            case Op::Kind::truncate: {
                std::string& file = state.Files[op.Path];
                file.resize(static_cast<std::size_t>(op.Offset), '\0');
                break;
            }
            case Op::Kind::mkdir:
                state.Folders.insert(op.Path);
                break;
            case Op::Kind::rename: {
                auto node = state.Files.extract(op.Path);
                if (!node.empty()) {
                    node.key() = op.To;
                    state.Files.erase(op.To);
                    state.Files.insert(std::move(node));
                }
                break;
            }
            case Op::Kind::unlink:
                state.Files.erase(op.Path);
                break;
            case Op::Kind::rmdir:
                state.Folders.erase(op.Path);
                break;
            case Op::Kind::write: {
                const bool there =
                    forced[i] || kept == Kept::all || (kept == Kept::allButOne && i != missing);
                auto file = state.Files.find(op.Path);
                if (!there || file == state.Files.end()) {
                    break;
                }
                std::string& content = file->second;
                const std::size_t end = static_cast<std::size_t>(op.Offset) + op.Data.size();
                if (content.size() < end) {
                    content.resize(end, '\0');
                }
                content.replace(static_cast<std::size_t>(op.Offset), op.Data.size(), op.Data);
                break;
            }
            case Op::Kind::fsync:
            case Op::Kind::syncAll:
                break;
        }
    }
    return state;
}

// For each write, the operation that forces it to disk: its file's own fsync or a syncfs after
// it (ops.size() + 1 when none does). A crash after that operation always has the write.
std::vector<std::size_t> forcingPoints(const std::vector<Op>& ops) {
    std::vector<std::size_t> point(ops.size(), ops.size() + 1);
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].Type != Op::Kind::write) {
            continue;
        }
        // The file may be renamed between the write and its fsync: follow its name.
        std::string name = ops[i].Path;
        for (std::size_t j = i + 1; j < ops.size(); ++j) {
            if (ops[j].Type == Op::Kind::syncAll ||
                (ops[j].Type == Op::Kind::fsync && ops[j].Path == name)) {
                point[i] = j;
                break;
            }
            if (ops[j].Type == Op::Kind::rename && ops[j].Path == name) {
                name = ops[j].To;
            } else if (ops[j].Type == Op::Kind::unlink && ops[j].Path == name) {
                break;  // gone before it was forced
            }
        }
    }
    return point;
}

std::string keyOf(const State& state) {
    std::string key;
    for (const std::string& folder : state.Folders) {
        key += "D" + folder + '\0';
    }
    for (const auto& [path, content] : state.Files) {
        key += "F" + path + '\0' + std::to_string(std::hash<std::string>{}(content)) + '\0' +
               std::to_string(content.size()) + '\0';
    }
    return key;
}

void materialize(const State& state, const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& path : state.Folders) {
        fs::create_directories(folder / path);
    }
    for (const auto& [path, content] : state.Files) {
        fs::create_directories((folder / path).parent_path());
        writeFile(folder / path, content);
    }
}

// ---- The invariants ----

// Every row of every table, or why the database is not whole. Opened for writing, as the
// softphone opens it, so that a hot journal is rolled back first.
std::string databaseContent(const fs::path& file) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    if (opened != SQLITE_OK) {
        return std::string("unopenable: ") + sqlite3_errmsg(raw);
    }
    auto rows = [&](const std::string& sql, std::string& out) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            out += std::string("error: ") + sqlite3_errmsg(db.get());
            return;
        }
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const unsigned char* text = sqlite3_column_text(statement, column);
                out += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
                out += '\x1f';
            }
            out += '\n';
        }
        if (rc != SQLITE_DONE) {
            out += std::string("error: ") + sqlite3_errmsg(db.get());
        }
        sqlite3_finalize(statement);
    };
    std::string check;
    rows("PRAGMA integrity_check", check);
    if (check != "ok\x1f\n") {
        return "integrity check: " + check;
    }
    std::string tables;
    rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", tables);
    std::string content;
    for (std::size_t start = 0; start < tables.size();) {
        const std::size_t end = tables.find('\x1f', start);
        const std::string table = tables.substr(start, end - start);
        start = end + 2;
        content += "[" + table + "]\n";
        rows("SELECT * FROM \"" + table + "\"", content);
    }
    return content;
}

const std::vector<std::string> databases = {"Config.sqlite", "AddressBook.sqlite",
                                            "Language.sqlite"};
const std::string themePrefix = "theme/V-IzidaDuvevo/";
const std::string configName = "zel_tolvane.config";

bool isThemeFile(const std::string& path) {
    return path.starts_with(themePrefix) && !isBesideName(fs::path(path).filename().string());
}

// What every state is held against: the folder before the run and after it.
struct Expectations {
    std::map<std::string, std::string> OldDatabases, NewDatabases;
    std::map<std::string, std::string> OldTheme, NewTheme;
    std::vector<std::string> Records;  // describeConfig of each record the file may hold
    std::string NewThemeVersion, NewLanguageVersion;
};

// The failures of one state, empty when it keeps every invariant.
std::vector<std::string> check(const fs::path& folder, const State& state,
                               const Expectations& expected) {
    std::vector<std::string> failures;
    Result<Config> config = loadConfigFromPath(folder / configName);
    if (!config) {
        failures.push_back("the configuration file: " + config.error().message);
    } else if (std::find(expected.Records.begin(), expected.Records.end(),
                         describeConfig(*config)) == expected.Records.end()) {
        failures.push_back("the configuration file holds " + describeConfig(*config));
    }
    std::map<std::string, std::string> content;
    for (const std::string& name : databases) {
        content[name] = databaseContent(folder / name);
        if (content[name] != expected.OldDatabases.at(name) &&
            content[name] != expected.NewDatabases.at(name)) {
            failures.push_back(name + " is neither old nor new: " + content[name].substr(0, 80));
        }
    }
    bool themeNew = true;
    std::set<std::string> themeFiles;
    for (const auto& [path, _] : expected.OldTheme) {
        themeFiles.insert(path);
    }
    for (const auto& [path, _] : expected.NewTheme) {
        themeFiles.insert(path);
    }
    for (const std::string& path : themeFiles) {
        auto now = state.Files.find(path);
        auto old = expected.OldTheme.find(path);
        auto fresh = expected.NewTheme.find(path);
        const bool isOld = now == state.Files.end()
                               ? old == expected.OldTheme.end()
                               : old != expected.OldTheme.end() && now->second == old->second;
        const bool isNew = now != state.Files.end() && fresh != expected.NewTheme.end() &&
                           now->second == fresh->second;
        themeNew = themeNew && isNew;
        if (!isOld && !isNew) {
            failures.push_back(path + " is torn: " +
                               std::to_string(now == state.Files.end() ? 0 : now->second.size()) +
                               " bytes");
        }
    }
    if (config && config->ThemeVersion == expected.NewThemeVersion && !themeNew) {
        failures.push_back("theme version " + config->ThemeVersion +
                           " recorded over another theme");
    }
    if (config && config->LanguageVersion == expected.NewLanguageVersion &&
        content["Language.sqlite"] != expected.NewDatabases.at("Language.sqlite")) {
        failures.push_back("language version " + config->LanguageVersion +
                           " recorded over other translations");
    }
    return failures;
}

// ---- The test ----

const std::string password = "crash-state secret";
const std::string answer = R"({
  "status": "success", "message": "",
  "theme": {"version": "2.0", "file": "blue.zip"},
  "language": {"version": "5", "file": "nl.json"},
  "codecs": {"1": "opus", "2": "G722"},
  "settings": {"BrowserURL": "https://intranet.example/", "MaxLineButton": 6},
  "phonebook": {"10": {"Name": "Ann", "PhoneNumber": "1002"},
                "11": {"Name": "Bob", "PhoneNumber": "1003"}},
  "blf": {"monitor": {"1": {"Label": "Ann", "Ext": "1002", "monitor": 1}}}
})";

class CrashStates : public LoopbackTest {
protected:
    ScratchFolder programFolder;
    ScratchFolder workingDirectory;
    ScratchFolder serverFolder;
    ScratchFolder explored;
    fs::path data = serverFolder / "data";

    void SetUp() override {
        useTestProcessorKey();
        serveSampleAccount(data, password, answer);
        // A theme that changes a file of several blocks, one small file, and adds a file.
        writeZip(data / "theme" / "blue.zip",
                 {{.Name = "theme.ini", .Data = "[theme]\nname=blue\n"},
                  {.Name = "img/logo.svg", .Data = std::string(12 * 1024, 'n')},
                  {.Name = "img/badge.png", .Data = "the new badge"}});
        fs::copy_file(TOLVANE_E2E_BINARY, programFolder / "zel-tolvane");
        fs::copy_file(TOLVANE_FAKE_SOFTPHONE, programFolder / "Tolvane.exe");
        ASSERT_TRUE(createSoftphoneFolder(programFolder.path()));
        // Rows for the writers to replace, so that old and new differ in each database.
        ASSERT_TRUE(runSQL(programFolder / "AddressBook.sqlite",
                           "INSERT INTO Contact (Name) VALUES ('the old contact')"));
        writeFile(programFolder / configName,
                  "domain=pbx.example\nuser=1001\npassword=" + password +
                      "\nthemeversion=1.0\nlanguageversion=4\n");
        fs::create_directories(programFolder / themePrefix / "img");
        writeFile(programFolder / themePrefix / "theme.ini", "[theme]\nname=old\n");
        writeFile(programFolder / themePrefix / "img" / "logo.svg", std::string(9 * 1024, 'o'));
    }

    static bool tracked(const std::string& path) {
        return path != "zel-tolvane" && path != "Tolvane.exe" && path != "softphone-record.txt";
    }

    // Records `program` with strace, explores every crash state, and gives the failures found.
    void explore(const fs::path& program, const std::vector<std::string>& arguments,
                 const std::vector<Config>& records) {
        const State initial = stateOf(programFolder.path(), tracked);
        Expectations expected;
        materialize(initial, explored / "state");
        for (const std::string& name : databases) {
            expected.OldDatabases[name] = databaseContent(explored / "state" / name);
        }
        for (const auto& [path, content] : initial.Files) {
            if (isThemeFile(path)) {
                expected.OldTheme[path] = content;
            }
        }

        const fs::path recording = workingDirectory / "recording";
        std::vector<std::string> straceArguments = {
            "-f",
            "-qq",
            "-xx",
            "-y",
            "-s",
            "16777216",
            "-o",
            recording.string(),
            "-e",
            "trace=open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,lseek,ftruncate,"
            "fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,unlink,unlinkat,rmdir,mkdir,"
            "mkdirat",
            "--",
            program.string()};
        straceArguments.insert(straceArguments.end(), arguments.begin(), arguments.end());
        ProcessOutcome outcome;
        {
            auto server = startServer(data);
            // LeakSanitizer cannot run under ptrace: in the sanitizer build the other tests look
            // for leaks.
            outcome = runProcess("/usr/bin/strace", straceArguments, workingDirectory.path(),
                                 {{"PROCESSOR_IDENTIFIER", std::string(testProcessorID)},
                                  {"ASAN_OPTIONS", "detect_leaks=0"}});
        }
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardOutput << outcome.standardError;

        const State final = stateOf(programFolder.path(), tracked);
        for (const std::string& name : databases) {
            expected.NewDatabases[name] = databaseContent(programFolder / name);
            ASSERT_NE(expected.NewDatabases[name], expected.OldDatabases[name]) << name;
        }
        for (const auto& [path, content] : final.Files) {
            if (isThemeFile(path)) {
                expected.NewTheme[path] = content;
            }
        }
        ASSERT_EQ(expected.NewTheme.size(), 3u);
        for (const Config& record : records) {
            expected.Records.push_back(describeConfig(record));
        }
        expected.NewThemeVersion = "2.0";
        expected.NewLanguageVersion = "5";

        const std::vector<Op> ops =
            operationsOf(readRecording(recording), programFolder.path(), tracked);
        const std::vector<std::size_t> forcing = forcingPoints(ops);

        // The last state, everything there, is what the run left.
        State last =
            crashState(initial, ops, ops.size(), Kept::all, 0, std::vector<bool>(ops.size(), true));
        for (const auto& [path, content] : final.Files) {
            auto replayed = last.Files.find(path);
            ASSERT_TRUE(replayed != last.Files.end() && replayed->second == content)
                << path << ": the recording missed a write to it";
        }
        ASSERT_EQ(last.Files.size(), final.Files.size()) << "the recording missed a removal";

        std::set<std::string> seen;
        std::size_t checked = 0;
        std::size_t failed = 0;
        std::vector<bool> forced(ops.size());
        for (std::size_t crash = 0; crash <= ops.size(); ++crash) {
            std::vector<std::size_t> unforced;
            for (std::size_t i = 0; i < crash; ++i) {
                forced[i] = ops[i].Type != Op::Kind::write || forcing[i] < crash;
                if (!forced[i]) {
                    unforced.push_back(i);
                }
            }
            std::vector<std::pair<Kept, std::size_t>> variants = {{Kept::all, 0}};
            if (!unforced.empty()) {
                variants.push_back({Kept::none, 0});
                for (std::size_t missing : unforced) {
                    variants.push_back({Kept::allButOne, missing});
                }
            }
            for (const auto& [kept, missing] : variants) {
                State state = crashState(initial, ops, crash, kept, missing, forced);
                if (!seen.insert(keyOf(state)).second) {
                    continue;
                }
                ASSERT_LT(seen.size(), mostStates) << "too many crash states to explore";
                materialize(state, explored / "state");
                std::vector<std::string> failures = check(explored / "state", state, expected);
                ++checked;
                if (!failures.empty() && ++failed <= 5) {
                    std::string where = crash == 0 ? "before the first operation"
                                                   : "after operation " + std::to_string(crash);
                    ADD_FAILURE() << "crash " << where << " ("
                                  << (kept == Kept::all ? "all data there"
                                      : kept == Kept::none
                                          ? "no unforced data there"
                                          : "one block missing: " + ops[missing].Path + " at " +
                                                std::to_string(ops[missing].Offset))
                                  << "): " << failures.front();
                }
            }
        }
        std::printf("%zu operations on the program folder, %zu distinct crash states, %zu bad\n",
                    ops.size(), checked, failed);
        EXPECT_EQ(failed, 0u);
    }
};

TEST_F(CrashStates, AWindowApplyLeavesEveryFileWholeInEveryCrashState) {
    const fs::path probe = TOLVANE_APPLY_PROBE;
    const Config old{"pbx.example", "1001", password, "", "1.0", "4"};
    const Config entered{"pbx.example", "1001", password, "", "", ""};
    const Config applied{"pbx.example", "1001", password, "", "2.0", "5"};
    explore(probe,
            {"127.0.0.1:" + std::to_string(TOLVANE_E2E_PORT), TOLVANE_E2E_CERT,
             programFolder.path().string(), "pbx.example", "1001", password},
            {old, entered, applied});
}

TEST_F(CrashStates, ARunModeLeavesEveryFileWholeInEveryCrashState) {
    const Config old{"pbx.example", "1001", password, "", "1.0", "4"};
    explore(programFolder / "zel-tolvane", {"run"}, {old});
}

}  // namespace
