// The reference provisioning server's serving logic over cpp-httplib.
#include "server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "deflate.h"
#include "platform/files.h"

namespace tolvane::server {

namespace fs = std::filesystem;

namespace {

// A domain or user names one folder: no separators, no dot folders.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string contentTypeOf(const fs::path& file) {
    std::string extension = file.extension().string();
    if (extension == ".zip") {
        return "application/zip";
    }
    if (extension == ".json") {
        return "application/json; charset=utf-8";
    }
    return "application/octet-stream";
}

// An answer before it goes out, so that compression is decided once, for every kind of answer.
struct Answer {
    int Status = 200;
    std::string Body;
    std::string ContentType;
    std::string Location;  // redirects only
};

Answer text(int status, const std::string& message) {
    return Answer{status, message + "\n", "text/plain; charset=utf-8", ""};
}

// Hands the answer to httplib exactly as it stands. httplib compresses a body given with
// set_content by itself whenever the client accepts gzip or br and the type is text/* or bare
// application/json, even when Content-Encoding is already set; a body behind a content provider
// of known length it sends untouched, so compression stays with --gzip alone.
void send(httplib::Response& response, Answer answer, bool gzipped) {
    response.status = answer.Status;
    if (!answer.Location.empty()) {
        response.set_header("Location", answer.Location);
    }
    if (gzipped) {
        response.set_header("Content-Encoding", "gzip");
    }
    if (answer.Body.empty()) {
        // Nothing to compress; httplib sends "Content-Length: 0".
        response.set_content("", answer.ContentType);
        return;
    }
    auto body = std::make_shared<const std::string>(std::move(answer.Body));
    response.set_content_provider(
        body->size(), answer.ContentType,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, length);
        });
}

Answer serveContent(const ServerOptions& options, const std::string& method,
                    const std::string& path, const std::string& body) {
    if (path == "/tolvane") {
        if (method != "POST") {
            return text(405, "POST only");
        }
        nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
        if (!request.is_object() || !request["domain"].is_string() ||
            !request["user"].is_string() || !request["password"].is_string()) {
            return text(400, "expected a JSON object with domain, user, password");
        }
        std::string domain = request["domain"], user = request["user"];
        const std::string& sent = request["password"].get_ref<const std::string&>();
        FileResult<std::string> password = std::unexpected(FileError{});
        FileResult<std::string> answer = std::unexpected(FileError{});
        if (isPlainName(domain) && isPlainName(user)) {
            fs::path account = options.DataFolder / "accounts" / domain / user;
            password = readWholeFile(account / "password");
            answer = readWholeFile(account / "answer.json");
        }
        // An unknown account is compared too, so that it takes about as long as a known one.
        const bool matches = sameSecret(password ? accountPassword(*password) : "", sent);
        if (!password || !answer || !matches) {
            return text(refusedStatus, std::string(refusedText));
        }
        return Answer{200, std::move(*answer), "application/json; charset=utf-8", ""};
    }
    for (const char* folder : {"theme", "language"}) {
        std::string prefix = "/" + std::string(folder) + "/";
        if (!path.starts_with(prefix)) {
            continue;
        }
        if (method != "GET") {
            return text(405, "GET only");
        }
        ServedFile file = findServedFile(options.DataFolder, folder, path.substr(prefix.size()));
        if (file.Status != 200) {
            return text(file.Status, file.Text);
        }
        FileResult<std::string> content = readWholeFile(file.Path);
        if (!content) {
            return text(404, "no such file");
        }
        return Answer{200, std::move(*content), contentTypeOf(file.Path), ""};
    }
    return text(404, "not found");
}

}  // namespace

bool sameSecret(std::string_view a, std::string_view b) {
    // Every byte of the longer text is looked at whatever the outcome; volatile keeps the compiler
    // from ending the loop at the first difference.
    volatile unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference = difference | static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

std::optional<int> parseWholeNumber(std::string_view text, int min, int max) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    long long value = 0;
    for (char digit : text) {
        value = value * 10 + (digit - '0');
        if (value > max) {
            return std::nullopt;
        }
    }
    if (value < min) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

Result<fs::path> resolveInside(const fs::path& root, std::string_view relative) {
    fs::path part(relative);
    if (relative.empty() || part.is_absolute() || part.has_root_name()) {
        return fail("path is not relative: " + std::string(relative));
    }
    for (const fs::path& piece : part) {
        if (piece == "..") {
            return fail("path leaves the data folder: " + std::string(relative));
        }
    }
    std::error_code ec;
    fs::path base = fs::canonical(root, ec);
    if (ec) {
        return fail("data folder: " + ec.message());
    }
    fs::path target = fs::weakly_canonical(base / part, ec);
    if (ec) {
        return fail("path: " + ec.message());
    }
    // Symbolic links are resolved above, so a link pointing outside shows up here.
    auto [end, unused] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (end != base.end()) {
        return fail("path leaves the data folder: " + std::string(relative));
    }
    return target;
}

std::string_view accountPassword(std::string_view fileContent) {
    // One trailing line break, LF or CR LF, as editors leave it.
    if (fileContent.ends_with("\r\n")) {
        fileContent.remove_suffix(2);
    } else if (fileContent.ends_with('\n')) {
        fileContent.remove_suffix(1);
    }
    return fileContent;
}

ServedFile findServedFile(const fs::path& dataFolder, std::string_view folder,
                          std::string_view name) {
    // "/theme/" names no file at all: missing, like any other name that is not there.
    if (name.empty()) {
        return ServedFile{404, {}, "no such file"};
    }
    Result<fs::path> file = resolveInside(dataFolder / folder, name);
    if (!file) {
        return ServedFile{403, {}, file.error().message};
    }
    std::error_code ec;
    if (!fs::is_regular_file(*file, ec)) {
        return ServedFile{404, {}, "no such file"};
    }
    return ServedFile{200, std::move(*file), {}};
}

ProvisioningServer::ProvisioningServer(ServerOptions options) : options_(std::move(options)) {}

ProvisioningServer::~ProvisioningServer() {
    stop();
}

Result<std::unique_ptr<ProvisioningServer>> ProvisioningServer::start(ServerOptions options) {
    std::unique_ptr<ProvisioningServer> self(new ProvisioningServer(std::move(options)));
    const ServerOptions& o = self->options_;
    if (o.CertFile.empty() != o.KeyFile.empty()) {
        return fail("give both a certificate and a key");
    }
    try {
        if (o.CertFile.empty()) {
            self->server_ = std::make_unique<httplib::Server>();
        } else {
            self->server_ =
                std::make_unique<httplib::SSLServer>(o.CertFile.c_str(), o.KeyFile.c_str());
        }
        if (!self->server_->is_valid()) {
            return fail("could not load the certificate " + o.CertFile.string() + " or key " +
                        o.KeyFile.string());
        }
        // Short, so that stopping never waits long for an idle client connection.
        self->server_->set_keep_alive_timeout(1);
        // A larger body is refused with 413 before it is read into memory.
        self->server_->set_payload_max_length(maxRequestBodyBytes);
        // httplib's default adds SO_REUSEPORT, with which a second server on a taken port starts
        // without a word and the kernel deals the connections out between the two. Without it
        // the second one is refused; SO_REUSEADDR still allows a port whose last connections
        // are winding down.
        self->server_->set_socket_options([](auto sock) {
            int yes = 1;
            // Windows takes the value as char bytes, POSIX as any bytes: the cast suits both.
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
                         sizeof yes);
        });
        ProvisioningServer* raw = self.get();
        auto handler = [raw](const httplib::Request& request, httplib::Response& response) {
            raw->handle(request, response);
        };
        self->server_->Get(".*", handler);
        self->server_->Post(".*", handler);
        if (o.Port == 0) {
            self->port_ = self->server_->bind_to_any_port(o.Host);
        } else if (self->server_->bind_to_port(o.Host, o.Port)) {
            self->port_ = o.Port;
        } else {
            self->port_ = -1;
        }
        if (self->port_ < 0) {
            return fail("could not listen on " + o.Host + ":" + std::to_string(o.Port));
        }
        self->thread_ = std::thread([raw] { raw->server_->listen_after_bind(); });
        // httplib's stop() does nothing until the listening loop has begun, and the join in
        // stop() would then wait for ever: a server stopped right after it started must stop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!self->server_->is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return self;
}

void ProvisioningServer::stop() {
    if (server_) {
        server_->stop();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::vector<RequestRecord> ProvisioningServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ProvisioningServer::handle(const httplib::Request& request, httplib::Response& response) {
    RequestRecord record{request.method,
                         request.path,
                         request.get_header_value("Content-Type"),
                         request.get_header_value("Accept-Encoding"),
                         request.body,
                         false};
    if (options_.DelayMilliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.DelayMilliseconds));
    }

    // "/hop/K/rest" is the K-th redirect of a request for "/rest".
    std::string path = request.path;
    int hop = 0;
    if (path.starts_with("/hop/")) {
        std::size_t slash = path.find('/', 5);
        std::optional<int> number =
            slash == std::string::npos
                ? std::nullopt
                : parseWholeNumber(std::string_view(path).substr(5, slash - 5), 1, maxRedirects);
        if (number) {
            hop = *number;
            path = path.substr(slash);
        }
    }

    Answer answer;
    if (options_.ForceStatus != 0) {
        answer = text(options_.ForceStatus, "forced status");
    } else if (hop < options_.Redirects) {
        std::string location = options_.RedirectBase + "/hop/" + std::to_string(hop + 1) + path;
        answer = text(options_.RedirectStatus, "redirect to " + location);
        answer.Location = location;
    } else {
        answer = serveContent(options_, request.method, path, request.body);
    }

    if (options_.Gzip && record.AcceptEncoding.find("gzip") != std::string::npos &&
        !answer.Body.empty()) {
        if (std::optional<std::string> packed = gzipCompress(answer.Body)) {
            answer.Body = std::move(*packed);
            record.Compressed = true;
        }
    }
    send(response, std::move(answer), record.Compressed);
    if (options_.RecordRequests) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(record));
    }
}

}  // namespace tolvane::server
