// The reference provisioning server's serving logic over cpp-httplib.
#include "server.h"

#include <httplib.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "platform.h"

namespace tolvane::server {

namespace fs = std::filesystem;

namespace {

// A domain or user names one folder: no separators, no dot folders.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::optional<std::string> gzipCompress(std::string_view data) {
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// httplib compresses on its own only bare listed types such as "application/json"; with a
// charset parameter the choice stays with the --gzip switch.
std::string contentTypeOf(const fs::path& file) {
    std::string extension = file.extension().string();
    if (extension == ".zip")
        return "application/zip";
    if (extension == ".json")
        return "application/json; charset=utf-8";
    return "application/octet-stream";
}

void setText(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

Result<fs::path> resolveInside(const fs::path& root, std::string_view relative) {
    fs::path part(relative);
    if (relative.empty() || part.is_absolute() || part.has_root_name()) {
        return fail("path is not relative: " + std::string(relative));
    }
    for (const fs::path& piece : part) {
        if (piece == "..")
            return fail("path leaves the data folder: " + std::string(relative));
    }
    std::error_code ec;
    fs::path base = fs::canonical(root, ec);
    if (ec)
        return fail("data folder: " + ec.message());
    fs::path target = fs::weakly_canonical(base / part, ec);
    if (ec)
        return fail("path: " + ec.message());
    // Symbolic links are resolved above, so a link pointing outside shows up here.
    auto [end, unused] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (end != base.end())
        return fail("path leaves the data folder: " + std::string(relative));
    return target;
}

ProvisioningServer::ProvisioningServer(ServerOptions options) : options_(std::move(options)) {}

ProvisioningServer::~ProvisioningServer() {
    stop();
}

Result<std::unique_ptr<ProvisioningServer>> ProvisioningServer::start(ServerOptions options) {
    std::unique_ptr<ProvisioningServer> self(new ProvisioningServer(std::move(options)));
    const ServerOptions& o = self->options_;
    if (o.CertFile.empty() != o.KeyFile.empty())
        return fail("give both a certificate and a key");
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
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return self;
}

void ProvisioningServer::stop() {
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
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
        if (slash != std::string::npos) {
            hop = std::atoi(path.substr(5, slash - 5).c_str());
            path = path.substr(slash);
        }
    }

    if (options_.ForceStatus != 0) {
        setText(response, options_.ForceStatus, "forced status");
    } else if (hop < options_.Redirects) {
        std::string location = options_.RedirectBase + "/hop/" + std::to_string(hop + 1) + path;
        response.set_redirect(location, options_.RedirectStatus);
        setText(response, options_.RedirectStatus, "redirect to " + location);
    } else {
        serveContent(request.method, path, request.body, response);
    }

    if (options_.Gzip && record.AcceptEncoding.find("gzip") != std::string::npos &&
        !response.body.empty() && !response.has_header("Content-Encoding")) {
        if (std::optional<std::string> packed = gzipCompress(response.body)) {
            response.body = std::move(*packed);
            response.set_header("Content-Encoding", "gzip");
            record.Compressed = true;
        }
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(record));
}

void ProvisioningServer::serveContent(const std::string& method, const std::string& path,
                                      const std::string& body, httplib::Response& response) {
    if (path == "/tolvane") {
        if (method != "POST")
            return setText(response, 405, "POST only");
        nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
        if (!request.is_object() || !request["domain"].is_string() ||
            !request["user"].is_string() || !request["password"].is_string()) {
            return setText(response, 400, "expected a JSON object with domain, user, password");
        }
        std::string domain = request["domain"], user = request["user"];
        if (!isPlainName(domain) || !isPlainName(user)) {
            return setText(response, 404, "unknown account");
        }
        fs::path account = options_.DataFolder / "accounts" / domain / user;
        FileResult<std::string> password = readWholeFile(account / "password");
        FileResult<std::string> answer = readWholeFile(account / "answer.json");
        if (!password || !answer)
            return setText(response, 404, "unknown account");
        while (!password->empty() && (password->back() == '\n' || password->back() == '\r')) {
            password->pop_back();
        }
        if (*password != request["password"])
            return setText(response, 403, "wrong password");
        response.status = 200;
        response.set_content(*answer, "application/json; charset=utf-8");
        return;
    }
    for (const char* folder : {"theme", "language"}) {
        std::string prefix = "/" + std::string(folder) + "/";
        if (!path.starts_with(prefix))
            continue;
        if (method != "GET")
            return setText(response, 405, "GET only");
        Result<fs::path> file =
            resolveInside(options_.DataFolder / folder, path.substr(prefix.size()));
        if (!file)
            return setText(response, 403, file.error().message);
        std::error_code ec;
        if (!fs::is_regular_file(*file, ec))
            return setText(response, 404, "no such file");
        FileResult<std::string> content = readWholeFile(*file);
        if (!content)
            return setText(response, 404, "no such file");
        response.status = 200;
        response.set_content(*content, contentTypeOf(*file));
        return;
    }
    setText(response, 404, "not found");
}

}  // namespace tolvane::server
