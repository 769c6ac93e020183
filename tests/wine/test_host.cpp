// The test host: runs one Windows test program under Wine and, for as long as it runs, the
// servers and tools it asks for, natively on loopback. The program reaches it over plain HTTP on
// 127.0.0.1 at the port in TOLVANE_TEST_HOST, with the token in TOLVANE_TEST_HOST_TOKEN; each
// request names an operation and carries its fields (host_fields.h). Paths come as Wine gives them
// (C:\…, Z:\…) and are read here through the prefix's drive links.
//
//     wine-test-host WINEPREFIX COMMAND [ARGUMENT...]
//
// ends with the command's exit status.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "certificates.h"
#include "connect_proxy.h"
#include "host_fields.h"
#include "server.h"
#include "stalling_server.h"
#include "test_tools.h"

extern char** environ;

using namespace tolvane;
using namespace tolvane::test;
namespace fs = std::filesystem;

namespace {

fs::path winePrefix;

// Set by the program's first request: Wine started it. A program that ends without it never ran.
std::atomic<bool> programStarted{false};

// The file a Windows path names, as this machine sees it: X:\rest is dosdevices/x:/rest.
fs::path hostPath(const std::string& windowsPath) {
    std::string path = windowsPath;
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        path[2] == '/') {
        const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
        path =
            (winePrefix / "dosdevices" / (std::string(1, drive) + ":")).string() + path.substr(2);
    }
    // Through the drive links, so that what a server checks against its data folder is real.
    return fs::weakly_canonical(path);
}

// A path with a drive (C:\…), or one rooted on the current drive (/…, which Wine's programs
// started from this machine's folders have on Z:, the machine's root).
bool isAbsolutePath(const std::string& text) {
    const bool drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                       text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    return drive || (!text.empty() && (text[0] == '/' || text[0] == '\\'));
}

const std::string& field(const HostFields& fields, const std::string& name) {
    static const std::string none;
    const auto found = fields.find(name);
    return found == fields.end() ? none : found->second;
}

int number(const HostFields& fields, const std::string& name, int otherwise = 0) {
    const std::string& text = field(fields, name);
    return text.empty() ? otherwise : std::stoi(text);
}

// Held back before a stalling server ends a connection, until the program says go (or the
// server goes).
struct Gate {
    void open() {
        std::lock_guard lock(mutex);
        opened = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return opened; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
};

struct Stalling {
    std::shared_ptr<Gate> Held = std::make_shared<Gate>();
    std::unique_ptr<StallingServer> Server;
    ~Stalling() {
        Held->open();
        Server.reset();
    }
};

// What the program started, by number. Entries leave the table before they are stopped, so
// that a stop that waits (a stalling server's gate) never holds the table.
struct Started {
    std::mutex mutex;
    int next = 1;
    std::map<int, std::shared_ptr<server::ProvisioningServer>> servers;
    std::map<int, std::shared_ptr<Stalling>> stalling;
    std::map<int, std::shared_ptr<ConnectProxy>> proxies;

    template <typename T>
    int add(std::map<int, std::shared_ptr<T>>& table, std::shared_ptr<T> item) {
        std::lock_guard lock(mutex);
        table[next] = std::move(item);
        return next++;
    }
    template <typename T>
    std::shared_ptr<T> find(std::map<int, std::shared_ptr<T>>& table, const HostFields& fields) {
        std::lock_guard lock(mutex);
        const auto found = table.find(number(fields, "id"));
        if (found == table.end()) {
            throw std::runtime_error("no such id: " + field(fields, "id"));
        }
        return found->second;
    }
    template <typename T>
    std::shared_ptr<T> take(std::map<int, std::shared_ptr<T>>& table, const HostFields& fields) {
        std::shared_ptr<T> item = find(table, fields);
        std::lock_guard lock(mutex);
        table.erase(number(fields, "id"));
        return item;
    }
};

Started started;

HostFields runTool(const HostFields& fields) {
    std::vector<std::string> arguments = hostList(fields, "argument");
    for (std::string& argument : arguments) {
        if (isAbsolutePath(argument)) {
            argument = hostPath(argument).string();
        }
    }
    const std::string& tool = field(fields, "tool");
    if (tool != "openssl" && tool != "python") {
        throw std::runtime_error("no such tool: " + tool);
    }
    ProcessOutcome outcome = runTestTool(tool == "openssl" ? TestTool::OpenSSL : TestTool::Python,
                                         arguments, hostPath(field(fields, "folder")));
    return {{"exit", std::to_string(outcome.exitStatus)},
            {"output", outcome.standardOutput},
            {"error", outcome.standardError}};
}

HostFields makeCertificates(const HostFields& fields) {
    CertificateOptions options;
    options.DnsNames = hostList(fields, "dns");
    options.IpAddresses = hostList(fields, "ip");
    options.Expired = field(fields, "expired") == "1";
    makeTestCertificates(hostPath(field(fields, "folder")), options);
    return {};
}

HostFields startProvisioningServer(const HostFields& fields) {
    server::ServerOptions options;
    options.DataFolder = hostPath(field(fields, "data"));
    if (!field(fields, "cert").empty()) {
        options.CertFile = hostPath(field(fields, "cert"));
        options.KeyFile = hostPath(field(fields, "key"));
    }
    options.Host = "127.0.0.1";
    options.Port = 0;
    options.ForceStatus = number(fields, "force_status");
    options.Redirects = number(fields, "redirects");
    options.RedirectStatus = number(fields, "redirect_status", 307);
    options.RedirectBase = field(fields, "redirect_base");
    options.DelayMilliseconds = number(fields, "delay");
    options.Gzip = field(fields, "gzip") == "1";
    options.RecordRequests = true;
    auto server = server::ProvisioningServer::start(std::move(options));
    if (!server) {
        throw std::runtime_error("test server: " + server.error().message);
    }
    std::shared_ptr<server::ProvisioningServer> running = std::move(*server);
    const int port = running->port();
    const int id = started.add(started.servers, std::move(running));
    return {{"id", std::to_string(id)}, {"port", std::to_string(port)}};
}

HostFields serverRequests(const HostFields& fields) {
    HostFields out;
    std::vector<std::string> method, path, type, encoding, body, compressed;
    for (const server::RequestRecord& request : started.find(started.servers, fields)->requests()) {
        method.push_back(request.Method);
        path.push_back(request.Path);
        type.push_back(request.ContentType);
        encoding.push_back(request.AcceptEncoding);
        body.push_back(request.Body);
        compressed.push_back(request.Compressed ? "1" : "0");
    }
    putHostList(out, "method", method);
    putHostList(out, "path", path);
    putHostList(out, "type", type);
    putHostList(out, "encoding", encoding);
    putHostList(out, "body", body);
    putHostList(out, "compressed", compressed);
    return out;
}

Ending endingNamed(const std::string& name) {
    return name == "close" ? Ending::Close : name == "reset" ? Ending::Reset : Ending::Silence;
}

HostFields startStallingServer(const HostFields& fields) {
    StallingServerOptions options;
    if (!field(fields, "cert").empty()) {
        options.CertFile = hostPath(field(fields, "cert"));
        options.KeyFile = hostPath(field(fields, "key"));
    }
    options.Head = field(fields, "head");
    options.Drip = field(fields, "drip");
    options.DripInterval = std::chrono::milliseconds(number(fields, "interval"));
    options.Silence = std::chrono::milliseconds(number(fields, "silence", 20000));
    options.Port = number(fields, "port");
    options.OldTlsOnly = field(fields, "oldtls") == "1";
    auto stalling = std::make_shared<Stalling>();
    if (fields.contains("reply")) {
        StallingReply reply{field(fields, "reply"), endingNamed(field(fields, "ending")), {}};
        if (field(fields, "gated") == "1") {
            reply.BeforeEnding = [held = stalling->Held] { held->wait(); };
        }
        options.Answer = [reply](std::string_view) { return reply; };
    }
    stalling->Server = std::make_unique<StallingServer>(std::move(options));
    const int port = stalling->Server->port();
    const int id = started.add(started.stalling, std::move(stalling));
    return {{"id", std::to_string(id)}, {"port", std::to_string(port)}};
}

HostFields proxyRequests(const HostFields& fields) {
    HostFields out;
    putHostList(out, "line", started.find(started.proxies, fields)->requests());
    return out;
}

const std::map<std::string, std::function<HostFields(const HostFields&)>> operations = {
    {"started",
     [](const HostFields&) {
         programStarted = true;
         return HostFields{};
     }},
    {"run", runTool},
    {"certificates", makeCertificates},
    {"server-start", startProvisioningServer},
    {"server-requests", serverRequests},
    {"server-stop",
     [](const HostFields& fields) {
         started.find(started.servers, fields)->stop();
         return HostFields{};
     }},
    {"server-close",
     [](const HostFields& fields) {
         started.take(started.servers, fields).reset();
         return HostFields{};
     }},
    {"stalling-start", startStallingServer},
    {"stalling-connections",
     [](const HostFields& fields) {
         return HostFields{
             {"count",
              std::to_string(started.find(started.stalling, fields)->Server->connections())}};
     }},
    {"stalling-release",
     [](const HostFields& fields) {
         started.find(started.stalling, fields)->Held->open();
         return HostFields{};
     }},
    {"stalling-close",
     [](const HostFields& fields) {
         started.take(started.stalling, fields).reset();
         return HostFields{};
     }},
    {"proxy-start",
     [](const HostFields&) {
         auto proxy = std::make_shared<ConnectProxy>();
         const int port = proxy->port();
         return HostFields{{"id", std::to_string(started.add(started.proxies, std::move(proxy)))},
                           {"port", std::to_string(port)}};
     }},
    {"proxy-requests", proxyRequests},
    {"proxy-close",
     [](const HostFields& fields) {
         started.take(started.proxies, fields).reset();
         return HostFields{};
     }},
};

// Handed to the program alone, in its environment: other local processes cannot have the host
// run a tool for them.
std::string token;

std::string randomToken() {
    std::random_device seed;
    std::string text;
    for (int i = 0; i < 32; ++i) {
        text += "0123456789abcdef"[seed() % 16];
    }
    return text;
}

void answer(const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("Authorization") != "Bearer " + token) {
        response.status = 403;
        response.set_content("not the test program's token", "text/plain");
        return;
    }
    const auto operation = operations.find(request.path.substr(1));
    std::optional<HostFields> fields = decodeHostFields(request.body);
    if (operation == operations.end() || !fields) {
        response.status = 400;
        response.set_content("unknown operation or malformed fields: " + request.path,
                             "text/plain");
        return;
    }
    try {
        response.set_content(encodeHostFields(operation->second(*fields)), "text/plain");
    } catch (const std::exception& failure) {
        response.status = 500;
        response.set_content(request.path.substr(1) + ": " + failure.what(), "text/plain");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: wine-test-host WINEPREFIX COMMAND [ARGUMENT...]\n");
        return 2;
    }
    winePrefix = argv[1];
    signal(SIGPIPE, SIG_IGN);

    httplib::Server host;
    host.Post(".*", answer);
    const int port = host.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "wine-test-host: cannot listen on 127.0.0.1\n");
        return 2;
    }
    std::thread serving([&] { host.listen_after_bind(); });

    token = randomToken();
    setenv("TOLVANE_TEST_HOST", std::to_string(port).c_str(), 1);
    setenv("TOLVANE_TEST_HOST_TOKEN", token.c_str(), 1);
    // Wine can fail to start a program at all (it then prints its own failure text and ends): such
    // a start is tried again, a bounded number of times and said on standard error, so that it is
    // never taken for the program's own failure, nor its text for the program's output.
    constexpr int attempts = 3;
    int result = 2;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        programStarted = false;
        pid_t child = -1;
        int status = 0;
        if (posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
            std::perror("wine-test-host: cannot start the command");
            result = 2;
            break;
        }
        if (waitpid(child, &status, 0) == child) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (programStarted) {
            break;
        }
        std::fprintf(stderr,
                     "wine-test-host: Wine did not start %s (status %d, attempt %d of %d)\n",
                     argv[argc - 1], result, attempt, attempts);
        if (attempt == attempts) {
            result = result == 0 ? 2 : result;
        }
    }

    host.stop();
    serving.join();
    {
        // Servers still running (a program that ended early) stop before the tables go.
        std::lock_guard lock(started.mutex);
        started.servers.clear();
        started.stalling.clear();
        started.proxies.clear();
    }
    return result;
}
